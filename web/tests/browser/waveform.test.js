import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { launchChromium } from './chromium.js';

const baseUrl = inject('baseUrl');
let browser;
let page;

beforeAll(async () => {
  browser = await launchChromium();
  page = await browser.context.newPage();
  await page.goto(`${baseUrl}/engine/index.html`);
  await page.waitForFunction(() => window.harnessReady === true);
});
afterAll(async () => {
  await browser?.close();
});

// The drawing that every frame used to do: the whole view painted onto the canvas (clear, all
// visible bars, selection, playhead), kept here as it was, with the geometry it used.
function referencePaint(ctx, width, height, view) {
  const formatTime = (seconds) => {
    const whole = seconds > 0 ? Math.floor(seconds) : 0;
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
  };
  const viewGeometry = (w, zoom, scroll, bars) => {
    const zoomedWidth = w * zoom;
    return { zoomedWidth, offset: -scroll * zoomedWidth, barWidth: bars > 0 ? zoomedWidth / bars : 0 };
  };
  const visibleBars = (w, zoom, scroll, bars) => {
    const { offset, barWidth } = viewGeometry(w, zoom, scroll, bars);
    if (!(barWidth > 0)) return [0, 0];
    return [Math.max(0, Math.floor(-offset / barWidth)), Math.min(bars, Math.ceil((w - offset) / barWidth))];
  };
  const xOfTime = (time, duration, zoomedWidth, offset) => (time / duration) * zoomedWidth + offset;

  const { waveform, region, zoom, scroll, currentTime, trackDuration } = view;
  ctx.clearRect(0, 0, width, height);
  const n = waveform.length;
  if (n === 0) return false;
  const { zoomedWidth, offset, barWidth } = viewGeometry(width, zoom, scroll, n);
  const gradient = ctx.createLinearGradient(0, 0, 0, height);
  gradient.addColorStop(0, '#6c757d');
  gradient.addColorStop(0.5, '#495057');
  gradient.addColorStop(1, '#6c757d');
  ctx.fillStyle = gradient;
  const [first, last] = visibleBars(width, zoom, scroll, n);
  const rounded = barWidth > 2;
  if (rounded) ctx.beginPath();
  for (let i = first; i < last; i++) {
    const h = waveform[i] * height;
    const x = i * barWidth + offset;
    const y = (height - h) / 2;
    if (rounded) ctx.roundRect(x, y, barWidth - 0.5, h, 2);
    else ctx.fillRect(x, y, barWidth, h);
  }
  if (rounded) ctx.fill();
  if (region && trackDuration > 0) {
    const xs = xOfTime(region.start, trackDuration, zoomedWidth, offset);
    const xe = xOfTime(region.end, trackDuration, zoomedWidth, offset);
    ctx.fillStyle = 'rgba(255, 193, 7, 0.22)';
    ctx.fillRect(xs, 0, xe - xs, height);
    ctx.fillStyle = '#e0a800';
    ctx.fillRect(xs, 0, 2, height);
    ctx.fillRect(xe - 2, 0, 2, height);
    ctx.fillStyle = '#a57a00';
    ctx.font = '10px "JetBrains Mono"';
    if (xs > -70 && xs < width + 70) ctx.fillText(formatTime(region.start), xs + 4, 12);
    if (xe > -70 && xe < width + 70) ctx.fillText(formatTime(region.end), xe - 34, height - 4);
  }
  if (trackDuration > 0) {
    ctx.fillStyle = '#800000ff';
    ctx.fillRect(xOfTime(currentTime, trackDuration, zoomedWidth, offset), 0, 2, height);
  }
  return true;
}

// One after the other on the same canvas, as the draw loop meets them: each row changes the
// view, the canvas size or the pixel ratio from the row before (the first starts on a fresh
// canvas). "rewrite" writes the canvas's width attribute again, as a render of the page does.
const loud = Array.from({ length: 2000 }, (_, i) => 0.1 + 0.8 * Math.abs(Math.sin(i / 37)) + (i % 97 === 0 ? 0.5 : 0));
const quiet = Array.from({ length: 2000 }, (_, i) => 0.05 + 0.3 * Math.abs(Math.cos(i / 11)));
const base = { waveform: 'loud', region: null, zoom: 1, scroll: 0, currentTime: 0, trackDuration: 0 };
const steps = [
  ['bars only, zoom 1', {}],
  ['the duration known: playhead at 0', { trackDuration: 300 }],
  ['the playhead moves', { trackDuration: 300, currentTime: 150.3 }],
  ['a selection', { trackDuration: 300, currentTime: 150.3, region: { start: 100.5, end: 170.2 } }],
  ['nothing changes', { trackDuration: 300, currentTime: 150.3, region: { start: 100.5, end: 170.2 } }],
  ['the canvas attribute written again', { trackDuration: 300, currentTime: 150.3, region: { start: 100.5, end: 170.2 } }, { rewrite: true }],
  ['zoom 3.2: rounded bars', { trackDuration: 300, currentTime: 150.3, region: { start: 100.5, end: 170.2 }, zoom: 3.2, scroll: 0.4 }],
  ['scrolled', { trackDuration: 300, currentTime: 150.3, region: { start: 100.5, end: 170.2 }, zoom: 3.2, scroll: 0.45 }],
  ['the start label 69 px left of the view', { trackDuration: 300, region: { start: 100, end: 130 }, zoom: 2, scroll: 1 / 3 + 69 / 1388 }],
  ['pixel ratio 2', { trackDuration: 300, region: { start: 100, end: 130 }, zoom: 2, scroll: 1 / 3 + 69 / 1388 }, { ratio: 2 }],
  ['pixel ratio 2, zoom 20 at the end', { trackDuration: 300, currentTime: 299, region: { start: 290, end: 300 }, zoom: 20, scroll: 0.95 }, { ratio: 2 }],
  ['pixel ratio 2, a new waveform', { waveform: 'quiet', trackDuration: 300, currentTime: 299, zoom: 20, scroll: 0.95 }, { ratio: 2 }],
  ['pixel ratio 1.5, a narrower canvas of 693.5 px', { waveform: 'quiet', trackDuration: 300, currentTime: 12, region: { start: 3, end: 9 } }, { ratio: 1.5, width: 693.5 }],
  ['pixel ratio 1, zoom 1 again', { trackDuration: 300, currentTime: 12 }],
];

describe('waveform drawing', () => {
  it('draws every state of the table with the pixels of the former drawing', async () => {
    const results = await page.evaluate(
      async ({ steps, base, waveforms, reference }) => {
        const paint = new Function(`return (${reference})`)();
        const live = document.createElement('canvas');
        const out = [];
        for (const [name, change, setup = {}] of steps) {
          const view = { ...base, ...change };
          view.waveform = waveforms[view.waveform];
          const ratio = setup.ratio || 1;
          const width = setup.width || 694;
          const height = 150;
          if (setup.rewrite) {
            live.setAttribute('width', String(live.width));
            await Promise.resolve();
          }
          window.drawWaveformFrame(live, live.getContext('2d'), ratio, width, height, view);
          const fresh = document.createElement('canvas');
          fresh.width = Math.round(width * ratio);
          fresh.height = Math.round(height * ratio);
          const ctx = fresh.getContext('2d');
          ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
          paint(ctx, width, height, view);
          const a = live.getContext('2d').getImageData(0, 0, live.width, live.height).data;
          const b = ctx.getImageData(0, 0, fresh.width, fresh.height).data;
          let differing = 0;
          let drawn = 0;
          for (let i = 0; i < b.length; i += 4) {
            if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) differing++;
            if (b[i + 3] > 0) drawn++;
          }
          out.push({ name, size: [live.width, live.height, fresh.width, fresh.height], differing, drawn });
        }
        return out;
      },
      { steps, base, waveforms: { loud, quiet }, reference: referencePaint.toString() },
    );
    for (const { name, size, differing, drawn } of results) {
      expect(size.slice(0, 2), name).toEqual(size.slice(2));
      expect(drawn, name).toBeGreaterThan(1000);
      expect(differing, name).toBe(0);
    }
  });
});
