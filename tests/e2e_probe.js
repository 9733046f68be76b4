#!/usr/bin/env node
// Measurements for the end-to-end tests: what a screenshot shows and what the sound card played.
//   e2e_probe.js bars W H < RGB        share of pixels (0-1) in the colours of the waveform bars
//   e2e_probe.js spinner W H < RGB     pixels in the light ring colour of the loading spinner
//   e2e_probe.js level RAW             loudness of a recording: "RMS_DBFS ACTIVE_SHARE"
//   e2e_probe.js steps RAW             runs of one staircase tone: "STEP START_S END_S" per line
//   e2e_probe.js outside RAW FIRST LAST
//                                      25 ms hops that sound a step outside FIRST..LAST:
//                                      their number, then the time of each (s)
//   e2e_probe.js gaps RAW              silences of 10 ms or more (5 ms windows below
//                                      -60 dBFS): "START_S LENGTH_MS" per line
//   e2e_probe.js onset RAW BYTES       ms from byte BYTES of the recording to the first 5 ms
//                                      louder than -60 dBFS ("none" if nothing follows)
// RGB is raw 8-bit RGB (ImageMagick's rgb:-); RAW is what parec records with
// --format=s16le --rate=48000 --channels=2 --raw.
// The staircase file holds one sine per second, step k at STEP_BASE + k * STEP_HZ Hz.
'use strict';
const fs = require('fs');

const RATE = 48000;
const STEP_BASE = 400;
const STEP_HZ = 40;
const STEPS = 20;
const WINDOW = RATE / 10; // 100 ms: 10 Hz bins, four bins between neighbouring steps
const HOP = RATE / 40; // 25 ms
const QUIET_DB = -45;

function readStdin() {
  return fs.readFileSync(0);
}

// Pixels of the bars' grey-blue gradient (#6c757d to #495057), also where antialiasing blends
// them with the white canvas; the near-black spinner arc and the red playhead are not.
function isBarPixel(r, g, b) {
  return r >= 60 && r <= 200 && b - r >= 5 && g - r >= 2 && b >= g;
}

function countPixels(width, height, test) {
  const rgb = readStdin();
  if (rgb.length !== width * height * 3) throw new Error(`expected ${width}x${height} RGB`);
  let n = 0;
  for (let i = 0; i < rgb.length; i += 3) if (test(rgb[i], rgb[i + 1], rgb[i + 2])) n++;
  return n;
}

function monoSamples(path) {
  const raw = fs.readFileSync(path);
  const frames = Math.floor(raw.length / 4);
  const mono = new Float32Array(frames);
  for (let i = 0; i < frames; i++) {
    mono[i] = (raw.readInt16LE(4 * i) + raw.readInt16LE(4 * i + 2)) / 65536;
  }
  return mono;
}

// Share of the window's energy at frequency f (1 for a pure sine of that frequency).
function toneShare(x, start, f, energy) {
  const w = (2 * Math.PI * f) / RATE;
  const c = 2 * Math.cos(w);
  let s1 = 0;
  let s2 = 0;
  for (let i = 0; i < WINDOW; i++) {
    const s0 = x[start + i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return (2 * power) / (WINDOW * energy);
}

// Per hop: time of the window's centre, its level in dBFS and its staircase step (-1: none).
function analyse(path) {
  const x = monoSamples(path);
  const out = [];
  for (let start = 0; start + WINDOW <= x.length; start += HOP) {
    let energy = 0;
    for (let i = 0; i < WINDOW; i++) energy += x[start + i] * x[start + i];
    const db = 10 * Math.log10(energy / WINDOW + 1e-12) + 3.01; // sine peak-referenced
    let step = -1;
    if (db > QUIET_DB) {
      let best = 0;
      for (let k = 0; k < STEPS; k++) {
        const share = toneShare(x, start, STEP_BASE + k * STEP_HZ, energy);
        if (share > best) {
          best = share;
          step = k;
        }
      }
      if (best < 0.5) step = -1;
    }
    out.push({ t: (start + WINDOW / 2) / RATE, db, step });
  }
  return out;
}

function level(path) {
  const hops = analyse(path);
  if (hops.length === 0) return '-120 0';
  const x = monoSamples(path);
  let energy = 0;
  for (const v of x) energy += v * v;
  const db = 10 * Math.log10(energy / x.length + 1e-12) + 3.01;
  const active = hops.filter((h) => h.db > QUIET_DB).length / hops.length;
  return `${db.toFixed(1)} ${active.toFixed(3)}`;
}

// Runs of at least 150 ms of one step; a run's edges are where its step was first and last seen.
// A dropout of up to 300 ms inside a step does not split its run.
function steps(path) {
  const hops = analyse(path);
  const runs = [];
  let run = null;
  const keep = (r) => {
    const last = runs[runs.length - 1];
    if (last && last.step === r.step && r.start - last.end <= 0.3) last.end = r.end;
    else runs.push(r);
  };
  for (const h of hops) {
    if (run && h.step === run.step) {
      run.end = h.t;
      run.count++;
      continue;
    }
    if (run && run.count >= 6) keep(run);
    run = h.step >= 0 ? { step: h.step, start: h.t, end: h.t, count: 1 } : null;
  }
  if (run && run.count >= 6) keep(run);
  return runs.map((r) => `${r.step} ${r.start.toFixed(3)} ${r.end.toFixed(3)}`).join('\n');
}

function outside(path, first, last) {
  const hops = analyse(path).filter((h) => h.step >= 0 && (h.step < Number(first) || h.step > Number(last)));
  return [hops.length, ...hops.map((h) => h.t.toFixed(3))].join(' ');
}

function gaps(path) {
  const x = monoSamples(path);
  const win = RATE / 200;
  const out = [];
  let start = -1;
  for (let at = 0; at + win <= x.length; at += win) {
    let energy = 0;
    for (let i = 0; i < win; i++) energy += x[at + i] * x[at + i];
    const quiet = 10 * Math.log10(energy / win + 1e-12) + 3.01 <= -60;
    if (quiet && start < 0) start = at;
    if (!quiet && start >= 0) {
      if (at - start >= RATE / 100) out.push(`${(start / RATE).toFixed(3)} ${Math.round(((at - start) * 1000) / RATE)}`);
      start = -1;
    }
  }
  return out.join('\n');
}

function onset(path, fromByte) {
  const x = monoSamples(path);
  const from = Math.floor(Number(fromByte) / 4);
  const win = RATE / 200;
  for (let start = from; start + win <= x.length; start += win / 5) {
    let energy = 0;
    for (let i = 0; i < win; i++) energy += x[start + i] * x[start + i];
    if (10 * Math.log10(energy / win + 1e-12) + 3.01 > -60) return String(Math.round(((start - from) * 1000) / RATE));
  }
  return 'none';
}

const [command, ...args] = process.argv.slice(2);
let result;
switch (command) {
  case 'bars': {
    const [w, h] = args.map(Number);
    result = (countPixels(w, h, isBarPixel) / (w * h)).toFixed(4);
    break;
  }
  case 'spinner': {
    const [w, h] = args.map(Number);
    const near = (v, want) => Math.abs(v - want) <= 6;
    result = countPixels(w, h, (r, g, b) => near(r, 0xe9) && near(g, 0xec) && near(b, 0xef));
    break;
  }
  case 'level':
    result = level(args[0]);
    break;
  case 'steps':
    result = steps(args[0]);
    break;
  case 'outside':
    result = outside(args[0], args[1], args[2]);
    break;
  case 'gaps':
    result = gaps(args[0]);
    break;
  case 'onset':
    result = onset(args[0], args[1]);
    break;
  default:
    console.error('usage: e2e_probe.js bars|spinner W H < RGB | level|steps RAW | outside RAW FIRST LAST | gaps RAW | onset RAW BYTES');
    process.exit(2);
}
if (result !== '') console.log(result);
