// The generated test tones, shared by the fixture build and the tests that listen to them.
import fs from 'node:fs';
import path from 'node:path';

// A 16-bit PCM WAV file of `seconds` at 44,100 Hz, the same signal on both channels; signal(i)
// gives sample i in -1..1.
function writeWav(file, seconds, signal) {
  const rate = 44100;
  const frames = Math.round(seconds * rate);
  const data = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i++) {
    const v = Math.round(Math.max(-1, Math.min(1, signal(i, rate))) * 32767);
    data.writeInt16LE(v, i * 4);
    data.writeInt16LE(v, i * 4 + 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([header, data]));
}

// steps.wav: second k of its 6 s is a tone of STEP_BASE + k x STEP_HZ, so the frequency heard
// tells the position in the track. multitone.wav: the equaliser's test tones at equal levels.
export const STEP_BASE = 300;
export const STEP_HZ = 150;
export const TEST_TONES = [80, 320, 1000, 3200, 12000];

export function makeTones(dir) {
  let phase = 0;
  writeWav(path.join(dir, 'steps.wav'), 6, (i, rate) => {
    phase += (2 * Math.PI * (STEP_BASE + STEP_HZ * Math.floor(i / rate))) / rate;
    return 0.5 * Math.sin(phase);
  });
  writeWav(path.join(dir, 'multitone.wav'), 12, (i, rate) =>
    TEST_TONES.reduce((sum, f) => sum + 0.09 * Math.sin((2 * Math.PI * f * i) / rate), 0),
  );
}
