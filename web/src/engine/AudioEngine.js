import { fetchTrackBytes } from './fetchTrack.js';
import { discard, discardTrack } from './memory.js';
import PitchShifter from './PitchShifter.js';

// Frames per block of the pitch shifter's script processor. The web view double-buffers a
// script processor's output, so a new one (each load makes one) sounds only after two blocks:
// 8192 frames put Play after a load at 340 ms of silence and more (48 kHz), 4096 at 171 ms.
const BLOCK_SIZE = 4096;
const END_PERCENTAGE = 99.9;
// The context rests once nothing has played for this long. A pause and a play in quick
// succession (the wrap of a passage that ends at the track's end pauses and plays in one go)
// keep it running: suspending and resuming it silences the output for most of a second here.
const REST_DELAY_MS = 1000;

function clamp01(value) {
  if (!(value > 0)) return 0; // also NaN
  return value > 1 ? 1 : value;
}

// Plays the open track through a SoundTouch pitch shifter, the output gain and a three-band
// equaliser: shifter -> gain -> low shelf -> peaking -> high shelf -> destination. The shifter's
// node is connected only while playing; that connection starts and stops the sound.
export default class AudioEngine {
  constructor() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) throw new Error('This web view offers no Web Audio (AudioContext)');
    this.context = new Context();
    this.buffer = null;
    this.shifter = null;

    this.gainNode = this.context.createGain();
    this.gainNode.gain.value = 1;
    this.lowShelf = this.context.createBiquadFilter();
    this.lowShelf.type = 'lowshelf';
    this.lowShelf.frequency.value = 320;
    this.lowShelf.gain.value = 0;
    this.peaking = this.context.createBiquadFilter();
    this.peaking.type = 'peaking';
    this.peaking.frequency.value = 1000;
    this.peaking.Q.value = 0.5;
    this.peaking.gain.value = 0;
    this.highShelf = this.context.createBiquadFilter();
    this.highShelf.type = 'highshelf';
    this.highShelf.frequency.value = 3200;
    this.highShelf.gain.value = 0;

    this.gainNode.connect(this.lowShelf);
    this.lowShelf.connect(this.peaking);
    this.peaking.connect(this.highShelf);
    this.highShelf.connect(this.context.destination);
    // The context rests while nothing plays: a running one keeps the web view's audio output
    // busy with silence (about 7 % of a core here). play resumes it.
    this.context.suspend();
    this._restTimer = 0;

    this._tempo = 1;
    this._pitch = 1;
    this._currentPercentage = 0;
    this._loadCount = 0;
    this.isPlaying = false;
    this.onTimeUpdate = null;
    this.onEnd = null;
  }

  // Resolves with the decoded duration in seconds. The fetch waits until `ready` (an optional
  // promise that never rejects) has settled. Only the newest of overlapping calls installs its
  // buffer; an overtaken call still resolves with its own duration. The memory of the file's
  // bytes, of an overtaken decode and of the track that a new one replaces is given back at
  // once: nothing reads them afterwards.
  async loadAudio(url, ready) {
    const load = ++this._loadCount;
    this._dropShifter();
    await ready;
    const bytes = await fetchTrackBytes(url);
    // The web view's decoder never settles on an empty buffer, and every later decode waits
    // behind it: an empty body (a refusal of the local-file scheme, an empty file) is rejected
    // here as the decoder rejects bytes that are no audio.
    if (bytes.byteLength === 0) throw new DOMException('Decoding failed', 'EncodingError');
    let buffer;
    try {
      buffer = await this.context.decodeAudioData(bytes);
    } finally {
      discard(bytes);
    }
    const { duration } = buffer;
    if (load !== this._loadCount) {
      discardTrack(buffer);
      return duration;
    }
    const previous = this.buffer;
    this.buffer = buffer;
    this.initShifter(0);
    if (previous) discardTrack(previous);
    return duration;
  }

  initShifter(fraction) {
    if (!this.buffer) return;
    const shifter = new PitchShifter(this.context, this.buffer, BLOCK_SIZE);
    this.shifter = shifter;
    const start = clamp01(fraction);
    shifter.tempo = this._tempo;
    shifter.pitch = this._pitch;
    shifter.percentagePlayed = start;
    this._currentPercentage = start;
    shifter.on('play', (detail) => {
      if (this.shifter === shifter) this._onReport(detail);
    });
  }

  _onReport(detail) {
    this._currentPercentage = detail.percentagePlayed / 100;
    if (this.onTimeUpdate) this.onTimeUpdate(detail.timePlayed);
    if (detail.percentagePlayed >= END_PERCENTAGE) {
      this.pause();
      if (this.onEnd) this.onEnd();
    }
  }

  _dropShifter() {
    if (!this.shifter) return;
    this.shifter.off();
    this.shifter.disconnect();
    this.shifter = null;
  }

  play() {
    if (this.isPlaying || !this.shifter) return;
    this.shifter.connect(this.gainNode);
    clearTimeout(this._restTimer);
    this.context.resume();
    this.isPlaying = true;
  }

  pause() {
    if (!this.isPlaying || !this.shifter) return;
    this.shifter.disconnect();
    this.isPlaying = false;
    clearTimeout(this._restTimer);
    this._restTimer = setTimeout(() => {
      if (!this.isPlaying) this.context.suspend();
    }, REST_DELAY_MS);
  }

  seek(seconds) {
    if (!this.buffer || !this.shifter) return;
    const fraction = clamp01(seconds / this.buffer.duration);
    const wasPlaying = this.isPlaying;
    if (wasPlaying) this.shifter.disconnect();
    this.shifter.percentagePlayed = fraction;
    this._currentPercentage = fraction;
    if (wasPlaying) this.shifter.connect(this.gainNode);
  }

  setTempo(factor) {
    this._tempo = factor;
    if (!this.shifter) return;
    this.shifter.tempo = factor;
    this._keepPosition();
  }

  setPitch(semitones) {
    this._pitch = Math.pow(2, semitones / 12);
    if (!this.shifter) return;
    this.shifter.pitch = this._pitch;
    this._keepPosition();
  }

  // A parameter change may disturb the shifter's position; put it back to the last known one.
  _keepPosition() {
    const p = this.shifter.percentagePlayed / 100;
    if (Math.abs(p - this._currentPercentage) > 0.01) {
      this.shifter.percentagePlayed = clamp01(this._currentPercentage);
    }
  }

  setVolume(gain) {
    this.gainNode.gain.value = gain;
  }

  setEQ(low, mid, high) {
    this.lowShelf.gain.value = low;
    this.peaking.gain.value = mid;
    this.highShelf.gain.value = high;
  }

  destroy() {
    this.pause();
    clearTimeout(this._restTimer);
    if (this.shifter) {
      this.shifter.off();
      this.shifter = null;
    }
    this.context.close();
  }
}
