// Opening the built page in Chromium with the fake shell and the audio probe, and reading what
// the player shows.
import { inject } from 'vitest';
import { installAudioProbe } from './audio-probe.js';
import { installFakeShell } from './fake-shell.js';
import { STEP_BASE, STEP_HZ } from './tones.js';

const baseUrl = inject('baseUrl');

// Opens the page in a new tab of `browser`; console errors are collected in page.consoleErrors.
export async function openPage(browser, config = {}) {
  const page = await browser.context.newPage();
  page.consoleErrors = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') page.consoleErrors.push(msg.text());
  });
  await page.addInitScript(installAudioProbe);
  await page.addInitScript(installFakeShell, config);
  await page.goto(`${baseUrl}/`);
  await page.waitForFunction(() => window.__fake.listeners.length > 0);
  await page.evaluate(() => document.fonts.ready);
  return page;
}

export const playButton = '[aria-label="Play/Pause"]';

// Drops a file on the window and waits until it is playable.
export async function dropAndWait(page, path) {
  await page.evaluate((p) => window.__fake.drop([p]), path);
  await page.waitForFunction(
    (name) => document.querySelector('h4')?.textContent === name && !document.querySelector('[aria-label="Play/Pause"]').disabled,
    path.split('/').pop(),
  );
}

// The three labels of the progress panel.
export function progressLabels(page) {
  return page.evaluate(() => [...document.querySelectorAll('.progress-labels span')].map((s) => s.textContent));
}

export function isPlayingShown(page) {
  return page.evaluate(() => document.querySelector('[aria-label="Play/Pause"] i').className.includes('bi-pause-fill'));
}

// What is heard (audio-probe.js). Waits until the second of steps.wav that is heard is `second`
// (and loud), until a tone of `freq` is heard, or until silence; resolves with the last reading
// and whether it came.
export function hearSecond(page, second, ms = 1500) {
  return page.evaluate(
    ([s, base, step, wait]) => window.__probe.until((h) => h.rms > 0.1 && Math.abs(h.freq - (base + step * s)) < 20, wait),
    [second, STEP_BASE, STEP_HZ, ms],
  );
}
export const hearTone = (page, freq, ms = 1500) =>
  page.evaluate(([f, wait]) => window.__probe.until((h) => h.rms > 0.03 && Math.abs(h.freq - f) < 10, wait), [freq, ms]);
export const hearSilence = (page, ms = 1000) => page.evaluate((wait) => window.__probe.until((h) => h.rms < 0.002, wait), ms);

// Compares the bars on the canvas with the peaks of `path` as the fake shell gave them, at the
// zoom and scroll that the scrollbar shows (none: zoom 1, scroll 0). Each column of the canvas
// (pixel ratio 1) holds as many grey pixels as the bar drawn there is high (peak x 150 px): where
// bars are wider than 2 px this is checked at the middle of each bar in view, else in every
// column against the bars that share it. Columns that the playhead or a selection edge covers
// are left out. Resolves with the number of columns checked and those that are off by more than
// 2 px, after two animation frames (the draw follows a change at the next frame at the latest).
export function drawnWaveform(page, path) {
  return page.evaluate(async (p) => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const canvas = document.querySelector('.waveform-canvas');
    const width = Math.round(canvas.getBoundingClientRect().width);
    const height = 150;
    const thumb = document.querySelector('.custom-scrollbar-thumb');
    const zoom = thumb ? 100 / parseFloat(thumb.style.width) : 1;
    const scroll = thumb ? parseFloat(thumb.style.left) / 100 : 0;
    const peaks = window.__fake.peaks(p);
    const n = peaks.length;
    const zoomed = width * zoom;
    const offset = -scroll * zoomed;
    const bar = zoomed / n;
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const at = (x, y) => data.subarray((y * canvas.width + x) * 4, (y * canvas.width + x) * 4 + 4);
    const grey = ([r, g, b, a]) => a >= 128 && Math.abs(r - g) < 24 && Math.abs(g - b) < 24;
    const barPixels = (x) => {
      const top = at(x, 1);
      if (top[3] >= 128) return null; // playhead or selection edge
      let count = 0;
      for (let y = 0; y < height; y++) if (grey(at(x, y))) count++;
      return count;
    };
    const off = [];
    let checked = 0;
    const check = (x, low, high) => {
      const count = barPixels(x);
      if (count === null) return;
      checked++;
      if (count < low - 2 || count > high + 2) off.push({ x, count, low, high });
    };
    if (bar > 2) {
      for (let i = 0; i < n; i++) {
        const x = Math.floor(i * bar + offset + bar / 2);
        if (x >= 0 && x < width) check(x, peaks[i] * height, peaks[i] * height);
      }
    } else {
      for (let x = 0; x < width; x++) {
        const first = Math.max(0, Math.floor((x - offset) / bar));
        const last = Math.min(n - 1, Math.ceil((x + 1 - offset) / bar) - 1);
        const shared = peaks.slice(first, last + 1).map((v) => v * height);
        check(x, Math.min(...shared), Math.max(...shared));
      }
    }
    return { checked, off: off.slice(0, 5), offCount: off.length, zoom, scroll };
  }, path);
}
