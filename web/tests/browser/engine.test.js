import { afterAll, beforeAll, beforeEach, afterEach, describe, expect, inject, it } from 'vitest';
import { launchChromium } from './chromium.js';

const baseUrl = inject('baseUrl');
let browser;
let page;

beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});
beforeEach(async () => {
  page = await browser.context.newPage();
  await page.goto(`${baseUrl}/engine/index.html`);
  await page.waitForFunction(() => window.harnessReady === true);
  // One engine per test, with its reports recorded.
  await page.evaluate(() => {
    const engine = new window.AudioEngine();
    const log = { reports: [], ends: [] };
    engine.onTimeUpdate = (t) => log.reports.push({ t, at: engine.context.currentTime, playing: engine.isPlaying });
    engine.onEnd = () => log.ends.push({ at: engine.context.currentTime, isPlaying: engine.isPlaying, reports: log.reports.length });
    window.engine = engine;
    window.log = log;
    window.fixture = (name, delay) => `${location.origin}/fixtures/${name}${delay ? `?delay=${delay}` : ''}`;
    window.sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    // Dominant frequency and level of each output channel, measured after the equaliser, and the
    // level in dB at each of `tones` (the strongest bin within 3 bins).
    window.measure = async (ms = 600, tones = []) => {
      const ctx = engine.context;
      const splitter = ctx.createChannelSplitter(2);
      engine.highShelf.connect(splitter);
      const analysers = [0, 1].map((ch) => {
        const a = ctx.createAnalyser();
        a.fftSize = 32768;
        a.smoothingTimeConstant = 0;
        splitter.connect(a, ch);
        return a;
      });
      await window.sleep(ms);
      const result = analysers.map((a) => {
        const spectrum = new Float32Array(a.frequencyBinCount);
        a.getFloatFrequencyData(spectrum);
        let best = 0;
        for (let i = 1; i < spectrum.length; i++) if (spectrum[i] > spectrum[best]) best = i;
        const wave = new Float32Array(a.fftSize);
        a.getFloatTimeDomainData(wave);
        let sum = 0;
        for (const v of wave) sum += v * v;
        const bin = (f) => Math.round((f * a.fftSize) / ctx.sampleRate);
        const levels = tones.map((f) => Math.max(...spectrum.slice(bin(f) - 3, bin(f) + 4)));
        return { freq: (best * ctx.sampleRate) / a.fftSize, rms: Math.sqrt(sum / wave.length), levels };
      });
      engine.highShelf.disconnect(splitter);
      return result;
    };
  });
});
afterEach(async () => {
  await page.evaluate(() => window.engine.destroy()).catch(() => {});
  await page.close();
});

describe('AudioEngine with real Web Audio', () => {
  it('reports positions while playing, detects the end and then reports nothing', async () => {
    const result = await page.evaluate(async () => {
      const duration = await engine.loadAudio(fixture('tone2s.wav'));
      engine.play();
      const started = engine.context.currentTime;
      for (let i = 0; i < 80 && log.ends.length === 0; i++) await sleep(50);
      const afterEnd = log.reports.length;
      await sleep(300);
      return { duration, rate: engine.context.sampleRate, started, log, afterEnd, reportsLater: log.reports.length, isPlaying: engine.isPlaying };
    });
    expect(result.duration).toBeCloseTo(2, 3);
    const times = result.log.reports.map((r) => r.t);
    expect(times.length).toBeGreaterThan(2);
    // the read position runs ahead: the first report lies at least one input of 16384 frames in
    expect(times[0]).toBeGreaterThanOrEqual(16384 / result.rate - 1e-6);
    for (let i = 1; i < times.length; i++) expect(times[i]).toBeGreaterThan(times[i - 1]);
    expect(times.at(-1)).toBeGreaterThanOrEqual(0.999 * result.duration);
    // onEnd once, right after the final report, with the engine already paused
    expect(result.log.ends).toHaveLength(1);
    expect(result.log.ends[0].reports).toBe(times.length);
    expect(result.log.ends[0].isPlaying).toBe(false);
    expect(result.reportsLater).toBe(result.afterEnd);
    expect(result.isPlaying).toBe(false);
  });

  it('a paused engine stands still and reports nothing; play twice connects once', async () => {
    const result = await page.evaluate(async () => {
      await engine.loadAudio(fixture('tone440.wav'));
      engine.play();
      engine.play();
      const sources = window.audioLinks.sourcesOf(engine.gainNode).length;
      await sleep(700);
      engine.pause();
      engine.pause();
      const atPause = log.reports.length;
      const lastTime = log.reports.at(-1).t;
      await sleep(600);
      const whilePaused = log.reports.length - atPause;
      const sourcesPaused = window.audioLinks.sourcesOf(engine.gainNode).length;
      engine.play();
      for (let i = 0; i < 40 && log.reports.length === atPause; i++) await sleep(25);
      return { sources, sourcesPaused, atPause, whilePaused, lastTime, next: log.reports.at(-1).t };
    });
    expect(result.atPause).toBeGreaterThan(0);
    expect(result.sources).toBe(1);
    expect(result.sourcesPaused).toBe(0);
    expect(result.whilePaused).toBe(0);
    // resuming goes on from where it stopped: one more input of at most 16384 frames, not a jump
    expect(result.next).toBeGreaterThan(result.lastTime);
    expect(result.next - result.lastTime).toBeLessThan(0.75);
  });

  it('seek clamps to the track and keeps a playing engine playing at the new place', async () => {
    const result = await page.evaluate(async () => {
      await engine.loadAudio(fixture('tone440.wav'));
      const fractions = [];
      for (const t of [-5, 1.5, 1000, 0]) {
        engine.seek(t);
        fractions.push(engine._currentPercentage);
      }
      engine.play();
      for (let i = 0; i < 40 && log.reports.length === 0; i++) await sleep(25);
      const before = log.reports.length;
      engine.seek(2);
      const stillPlaying = engine.isPlaying;
      const noReport = log.reports.length === before;
      for (let i = 0; i < 40 && log.reports.length === before; i++) await sleep(25);
      return { fractions, stillPlaying, noReport, after: log.reports[before].t };
    });
    expect(result.fractions).toEqual([0, 0.5, 1, 0]);
    expect(result.stillPlaying).toBe(true);
    expect(result.noReport).toBe(true);
    expect(result.after).toBeGreaterThan(2);
    expect(result.after).toBeLessThan(2.9);
  });

  it.each([
    [0, 440],
    [12, 880],
    [-12, 220],
    [3, 440 * 2 ** 0.25],
  ])('setPitch(%i) shifts a 440 Hz tone to %f Hz', async (semitones, expected) => {
    const result = await page.evaluate(async (st) => {
      await engine.loadAudio(fixture('tone440.wav'));
      engine.setPitch(st);
      engine.play();
      return (await measure(700))[0];
    }, semitones);
    expect(result.rms).toBeGreaterThan(0.05);
    expect(Math.abs(result.freq - expected)).toBeLessThan(expected * 0.02);
  });

  // song.mp3 is a 220 Hz tone. Speed is measured from the reports: track time over clock time.
  it.each([
    ['speed 0.75 and +3 st set before the first load apply to it', { tempo: 0.75, st: 3 }, {}, 220 * 2 ** 0.25, [0.55, 0.95]],
    ['+12 st while playing raises the pitch and keeps the speed', {}, { st: 12 }, 440, [0.8, 1.25]],
    ['speed 1.5 while playing keeps the pitch', {}, { tempo: 1.5 }, 220, [1.25, 1.8]],
  ])('%s', async (_, before, during, freq, [slowest, fastest]) => {
    const result = await page.evaluate(
      async ([b, d]) => {
        const apply = ({ tempo, st }) => {
          if (tempo !== undefined) engine.setTempo(tempo);
          if (st !== undefined) engine.setPitch(st);
        };
        apply(b);
        await engine.loadAudio(fixture('song.mp3'));
        engine.play();
        apply(d);
        const [left] = await measure(500);
        const start = log.reports.length;
        await sleep(1100);
        const r = log.reports.slice(start);
        return { freq: left.freq, speed: (r.at(-1).t - r[0].t) / (r.at(-1).at - r[0].at) };
      },
      [before, during],
    );
    expect(Math.abs(result.freq - freq)).toBeLessThan(freq * 0.02);
    expect(result.speed).toBeGreaterThan(slowest);
    expect(result.speed).toBeLessThan(fastest);
  });

  it('volume 0 silences at once; a flat equaliser passes the tone', async () => {
    const result = await page.evaluate(async () => {
      await engine.loadAudio(fixture('tone440.wav'));
      engine.setEQ(0, 0, 0);
      engine.play();
      const loud = (await measure(500))[0].rms;
      engine.setVolume(0);
      const silent = (await measure(300))[0].rms;
      return { loud, silent };
    });
    expect(result.loud).toBeGreaterThan(0.05);
    expect(result.silent).toBeLessThan(0.005); // only the filters' decaying tail
  });

  it('a mono track plays on both sides; of six channels only the first two play', async () => {
    const result = await page.evaluate(async () => {
      await engine.loadAudio(fixture('mono.wav'));
      engine.play();
      const mono = await measure(600);
      engine.pause();
      await engine.loadAudio(fixture('six.wav'));
      engine.play();
      const six = await measure(600);
      return { mono, six, channels: engine.buffer.numberOfChannels };
    });
    expect(result.mono.map((c) => Math.round(c.freq / 10) * 10)).toEqual([440, 440]);
    expect(result.mono.every((c) => c.rms > 0.05)).toBe(true);
    expect(result.channels).toBe(6);
    expect(result.six.map((c) => Math.round(c.freq / 10) * 10)).toEqual([440, 660]);
  });

  it('a track shorter than one input ends at the first block', async () => {
    const result = await page.evaluate(async () => {
      await engine.loadAudio(fixture('short.wav'));
      engine.play();
      for (let i = 0; i < 40 && log.ends.length === 0; i++) await sleep(25);
      return { reports: log.reports.map((r) => r.t), ends: log.ends.length, duration: engine.buffer.duration };
    });
    expect(result.ends).toBe(1);
    expect(result.reports).toHaveLength(1);
    expect(result.reports[0]).toBeCloseTo(result.duration, 2);
  });

  it.each([
    ['the older decode finishing last', 600, 0],
    ['the newer decode finishing last', 0, 600],
  ])('overlapping loads keep only the newest (%s); the dropped shifter and its track are silent and collected', async (_, delayA, delayB) => {
    // tone2s (330 Hz) plays while song.mp3 (220 Hz) and tone440 (440 Hz) load; then, as the page
    // does, pause and play
    const result = await page.evaluate(
      async ([da, db]) => {
        await engine.loadAudio(fixture('tone2s.wav'));
        engine.play();
        await sleep(300);
        const first = engine.shifter;
        window.dropped = [new WeakRef(first), new WeakRef(first.node), new WeakRef(engine.buffer)];
        const a = engine.loadAudio(fixture('song.mp3', da + 1));
        const b = engine.loadAudio(fixture('tone440.wav', db + 1));
        const [durA, durB] = await Promise.all([a, b]);
        const [afterDrop] = await measure(450);
        const bufferDuration = engine.buffer.duration;
        const before = log.reports.length;
        engine.pause();
        engine.play();
        const [left] = await measure(600, [220, 330, 440]);
        return {
          durA,
          durB,
          bufferDuration,
          afterDrop,
          left,
          connected: window.audioLinks.sourcesOf(engine.gainNode).length,
          firstReplaced: first !== engine.shifter,
          reports: log.reports.slice(before).map((r) => r.t),
        };
      },
      [delayA, delayB],
    );
    expect(result.durA).toBeCloseTo(12, 1);
    expect(result.durB).toBeCloseTo(3, 2);
    expect(result.bufferDuration).toBeCloseTo(3, 2);
    expect(result.firstReplaced).toBe(true);
    // the dropped shifter fell silent at once
    expect(result.afterDrop.rms).toBeLessThan(0.002);
    // then only the newest track is heard, from its start
    const [at220, at330, at440] = result.left.levels;
    expect(Math.abs(result.left.freq - 440)).toBeLessThan(5);
    expect(result.left.rms).toBeGreaterThan(0.05);
    expect(result.connected).toBe(1);
    expect(at330).toBeLessThan(at440 - 20);
    expect(at220).toBeLessThan(at440 - 20);
    expect(result.reports[0]).toBeLessThan(1);
    // nothing keeps the dropped shifter, its node and its track alive
    const alive = await page.evaluate(async () => {
      for (let i = 0; i < 5; i++) {
        window.gc();
        await sleep(50);
      }
      return window.dropped.map((ref) => ref.deref() !== undefined);
    });
    expect(alive).toEqual([false, false, false]);
  });

  it('gives back at once the memory of a replaced track and of an overtaken decode; a failed load keeps the track', async () => {
    const result = await page.evaluate(async () => {
      const decoded = [];
      const decode = engine.context.decodeAudioData.bind(engine.context);
      engine.context.decodeAudioData = (bytes) =>
        decode(bytes).then((buffer) => {
          decoded.push(buffer);
          return buffer;
        });
      const samples = (buffer) => [0, 1].map((c) => buffer.getChannelData(c).length);
      await engine.loadAudio(fixture('tone2s.wav'));
      const first = engine.buffer;
      const failure = await engine.loadAudio(fixture('notaudio.txt')).catch((err) => err.name);
      const afterFailure = samples(first);
      // song.mp3 is overtaken by tone440.wav, whose decode finishes last
      const durations = await Promise.all([engine.loadAudio(fixture('song.mp3')), engine.loadAudio(fixture('tone440.wav', 400))]);
      const overtaken = decoded.find((b) => Math.abs(b.duration - 12) < 0.1);
      engine.play();
      const [left] = await measure(500);
      return {
        failure,
        afterFailure,
        replaced: samples(first),
        overtaken: samples(overtaken),
        durations,
        current: samples(engine.buffer),
        frames: Math.round(engine.buffer.duration * engine.context.sampleRate),
        left,
      };
    });
    expect(result.failure).toBe('EncodingError');
    expect(result.afterFailure.every((n) => n > 0)).toBe(true);
    expect(result.replaced).toEqual([0, 0]);
    expect(result.overtaken).toEqual([0, 0]);
    expect(result.durations[0]).toBeCloseTo(12, 1);
    expect(result.durations[1]).toBeCloseTo(3, 2);
    expect(result.current).toEqual([result.frames, result.frames]);
    expect(Math.abs(result.left.freq - 440)).toBeLessThan(5);
  });

  it('lets the audio context rest once nothing has played for a second', async () => {
    const states = await page.evaluate(async () => {
      await sleep(100);
      const made = engine.context.state;
      await engine.loadAudio(fixture('tone2s.wav'));
      engine.play();
      await sleep(100);
      const playing = engine.context.state;
      // a pause and a play in one go, as the wrap of a loop at the track's end makes them
      engine.pause();
      engine.play();
      await sleep(1300);
      const playedOn = engine.context.state;
      engine.pause();
      await sleep(300);
      const paused = engine.context.state;
      await sleep(1000);
      return [made, playing, playedOn, paused, engine.context.state];
    });
    expect(states).toEqual(['suspended', 'running', 'running', 'running', 'suspended']);
  });

  it('fetches the track only when the promise it was given has settled', async () => {
    const result = await page.evaluate(async () => {
      const url = `${location.origin}/fixtures/tone2s.wav?waits`;
      let open;
      const ready = new Promise((resolve) => {
        open = resolve;
      });
      const loading = engine.loadAudio(url, ready);
      await sleep(300);
      const before = performance.getEntriesByName(url).length;
      open();
      const duration = await loading;
      return { before, after: performance.getEntriesByName(url).length, duration };
    });
    expect(result.before).toBe(0);
    expect(result.after).toBe(1);
    expect(result.duration).toBeCloseTo(2, 3);
  });

  it('without a pitch shifter play, pause and seek do nothing; a failed load rejects', async () => {
    const result = await page.evaluate(async () => {
      engine.play();
      engine.seek(3);
      engine.pause();
      const before = { isPlaying: engine.isPlaying, shifter: engine.shifter };
      let error = null;
      await engine.loadAudio(fixture('tone2s.wav'));
      try {
        await engine.loadAudio(fixture('notaudio.txt'));
      } catch (err) {
        error = err.name;
      }
      engine.play();
      engine.seek(1);
      return { before, error, shifter: engine.shifter, isPlaying: engine.isPlaying, kept: engine.buffer.duration };
    });
    expect(result.before).toEqual({ isPlaying: false, shifter: null });
    expect(result.error).toBe('EncodingError');
    expect(result.shifter).toBeNull();
    expect(result.isPlaying).toBe(false);
    expect(result.kept).toBeCloseTo(2, 2);
  });

  it('an empty body rejects as bytes that are no audio do, and the next load decodes', async () => {
    const result = await page.evaluate(async () => {
      let error = null;
      try {
        await engine.loadAudio(fixture('missing.wav'));
      } catch (err) {
        error = `${err.name}: ${err.message}`;
      }
      return { error, next: await engine.loadAudio(fixture('tone2s.wav')) };
    });
    expect(result.error).toBe('EncodingError: Decoding failed');
    expect(result.next).toBeCloseTo(2, 2);
  });
});
