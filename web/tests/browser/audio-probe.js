// Installed before the page's scripts run: whatever reaches an audio context's destination also
// feeds an analyser, so that tests can measure what the user hears.
export function installAudioProbe() {
  const connect = AudioNode.prototype.connect;
  const probe = { tap: null };
  AudioNode.prototype.connect = function (dest, ...rest) {
    const result = connect.call(this, dest, ...rest);
    if (dest instanceof AudioDestinationNode) {
      if (!probe.tap || probe.tap.context !== this.context) {
        probe.tap = this.context.createAnalyser();
        probe.tap.fftSize = 16384;
        probe.tap.smoothingTimeConstant = 0;
      }
      connect.call(this, probe.tap);
    }
    return result;
  };
  const spectrum = () => {
    const data = new Float32Array(probe.tap.frequencyBinCount);
    probe.tap.getFloatFrequencyData(data);
    return data;
  };
  const hz = () => probe.tap.context.sampleRate / probe.tap.fftSize;
  // The state of the page's audio context.
  probe.state = () => probe.tap.context.state;
  // Level in dB of the strongest bin within 3 bins of each frequency.
  probe.levels = (freqs) => {
    const data = spectrum();
    return freqs.map((f) => {
      const bin = Math.round(f / hz());
      let best = -Infinity;
      for (let i = bin - 3; i <= bin + 3; i++) best = Math.max(best, data[i]);
      return best;
    });
  };
  // The dominant frequency above 50 Hz and the RMS of the last 16384 frames heard.
  // A context that is not running sends nothing to the speakers: that is silence, whatever the
  // analyser kept from its last block.
  probe.heard = () => {
    if (probe.tap.context.state !== 'running') return { freq: 0, rms: 0 };
    const data = spectrum();
    let best = Math.round(50 / hz());
    for (let i = best; i < data.length; i++) if (data[i] > data[best]) best = i;
    const wave = new Float32Array(probe.tap.fftSize);
    probe.tap.getFloatTimeDomainData(wave);
    let sum = 0;
    for (const v of wave) sum += v * v;
    return { freq: best * hz(), rms: Math.sqrt(sum / wave.length) };
  };
  // Polls what is heard every 40 ms until accept(heard) holds or ms have passed; returns the
  // last reading and whether it was accepted.
  probe.until = async (accept, ms = 2000) => {
    const end = performance.now() + ms;
    let last = probe.heard();
    while (!accept(last) && performance.now() < end) {
      await new Promise((r) => setTimeout(r, 40));
      last = probe.heard();
    }
    return { ...last, ok: accept(last) };
  };
  // Records what is heard for `ms` and judges it in windows of 20 ms: for each window its RMS
  // and which of `freqs` sounds in it (the index of the strongest, or -1 where none holds half
  // of the window's energy). A script processor behind the analyser takes the samples.
  probe.record = (ms, freqs) =>
    new Promise((resolve) => {
      const ctx = probe.tap.context;
      const recorder = ctx.createScriptProcessor(4096, 1, 1);
      const chunks = [];
      recorder.onaudioprocess = (e) => chunks.push(new Float32Array(e.inputBuffer.getChannelData(0)));
      probe.tap.connect(recorder);
      connect.call(recorder, ctx.destination);
      setTimeout(() => {
        probe.tap.disconnect(recorder);
        recorder.disconnect();
        const samples = new Float32Array(chunks.reduce((n, c) => n + c.length, 0));
        let at = 0;
        for (const c of chunks) {
          samples.set(c, at);
          at += c.length;
        }
        const size = Math.round(ctx.sampleRate / 50);
        const windows = [];
        for (let start = 0; start + size <= samples.length; start += size) {
          let energy = 0;
          for (let i = 0; i < size; i++) energy += samples[start + i] ** 2;
          let best = -1;
          let bestShare = 0.5;
          freqs.forEach((f, k) => {
            const c = 2 * Math.cos((2 * Math.PI * f) / ctx.sampleRate);
            let s1 = 0;
            let s2 = 0;
            for (let i = 0; i < size; i++) {
              const s0 = samples[start + i] + c * s1 - s2;
              s2 = s1;
              s1 = s0;
            }
            const share = energy > 0 ? (2 * (s1 * s1 + s2 * s2 - c * s1 * s2)) / (size * energy) : 0;
            if (share > bestShare) {
              bestShare = share;
              best = k;
            }
          });
          windows.push([Math.sqrt(energy / size), best]);
        }
        resolve(windows);
      }, ms);
    });
  window.__probe = probe;
}
