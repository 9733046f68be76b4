import { SimpleFilter, SoundTouch } from 'soundtouchjs';

// Reads the decoded track into the SoundTouch pipe: channel 0 as left, channel 1 as right (a
// one-channel track on both sides), into one scratch array that every read reuses.
class TrackFilter extends SimpleFilter {
  constructor(buffer, pipe) {
    super(null, pipe);
    this._left = buffer.getChannelData(0);
    this._right = buffer.numberOfChannels > 1 ? buffer.getChannelData(1) : this._left;
    this._scratch = new Float32Array(0);
  }

  fillInputBuffer(numFrames = 0) {
    const start = this._sourcePosition;
    const frames = Math.max(0, Math.min(numFrames, this._left.length - start));
    if (this._scratch.length < frames * 2) this._scratch = new Float32Array(frames * 2);
    const scratch = this._scratch;
    const left = this._left;
    const right = this._right;
    for (let i = 0; i < frames; i++) {
      scratch[i * 2] = left[start + i];
      scratch[i * 2 + 1] = right[start + i];
    }
    this._sourcePosition += frames;
    this.inputBuffer.putSamples(scratch, 0, frames);
  }
}

// The SoundTouch time-stretch and pitch shift of one decoded track, pulled through a script
// processor of `blockSize` frames (two channels in, two out, the input unconnected). Each block
// that read new audio from the track reports its read position to the subscriber of "play"
// ({timePlayed in seconds, percentagePlayed 0..100}) before the block's audio is handed over.
//
// A block allocates nothing that outlives it: the page's collector runs rarely while a long
// track is held (its allowance grows with the memory in use), so garbage made per block would
// pile up for as long as the track plays.
export default class PitchShifter {
  constructor(context, buffer, blockSize) {
    this._soundtouch = new SoundTouch();
    this._filter = new TrackFilter(buffer, this._soundtouch);
    this.duration = buffer.duration;
    this.sampleRate = context.sampleRate;
    this._listener = null;
    this._reported = 0;
    const samples = new Float32Array(blockSize * 2);
    this._node = context.createScriptProcessor(blockSize, 2, 2);
    this._node.onaudioprocess = (event) => {
      const left = event.outputBuffer.getChannelData(0);
      const right = event.outputBuffer.getChannelData(1);
      const frames = this._filter.extract(samples, blockSize);
      const position = this._filter.sourcePosition;
      if (position !== this._reported) {
        this._reported = position;
        if (this._listener) {
          this._listener({ timePlayed: position / this.sampleRate, percentagePlayed: this.percentagePlayed });
        }
      }
      for (let i = 0; i < frames; i++) {
        left[i] = samples[i * 2];
        right[i] = samples[i * 2 + 1];
      }
    };
  }

  get node() {
    return this._node;
  }

  set tempo(tempo) {
    this._soundtouch.tempo = tempo;
  }

  set pitch(pitch) {
    this._soundtouch.pitch = pitch;
  }

  // Written as a fraction of the duration, read as a percentage. A write drops the audio
  // buffered inside, so the next block starts exactly there.
  get percentagePlayed() {
    return (100 * this._filter.sourcePosition) / (this.duration * this.sampleRate);
  }

  set percentagePlayed(fraction) {
    const position = Math.trunc(fraction * this.duration * this.sampleRate);
    this._filter.sourcePosition = position;
    this._reported = position;
  }

  connect(node) {
    this._node.connect(node);
  }

  disconnect() {
    this._node.disconnect();
  }

  // One subscriber, to "play".
  on(eventName, callback) {
    if (eventName === 'play') this._listener = callback;
  }

  // Ends the reports and lets go of the block callback: WebKit keeps a script processor that
  // has one alive (with this shifter and its track) for as long as the context lives.
  off() {
    this._listener = null;
    this._node.onaudioprocess = null;
  }
}
