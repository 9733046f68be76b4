import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { drawWaveformFrame, paintWaveform } from '../../src/waveform.js';

// A 2D context that records what is drawn.
function recorder() {
  const ops = [];
  const ctx = {
    ops,
    fillStyle: null,
    clearRect: (...a) => ops.push(['clearRect', ...a]),
    createLinearGradient: (...a) => {
      const g = { stops: [], args: a };
      g.addColorStop = (o, c) => g.stops.push([o, c]);
      return g;
    },
    fillRect: (...a) => ops.push(['fillRect', ctx.fillStyle, ...a]),
    beginPath: () => ops.push(['beginPath']),
    roundRect: (...a) => ops.push(['roundRect', ...a]),
    fill: () => ops.push(['fill', ctx.fillStyle]),
    fillText: (...a) => ops.push(['fillText', ctx.fillStyle, ...a]),
  };
  return ctx;
}

const view = (over) => ({
  waveform: new Array(2000).fill(0.5),
  region: null,
  zoom: 1,
  scroll: 0,
  currentTime: 0,
  trackDuration: 100,
  ...over,
});
const named = (ctx, name) => ctx.ops.filter((op) => op[0] === name);

describe('paintWaveform', () => {
  it('clears and stops on an empty waveform', () => {
    const ctx = recorder();
    expect(paintWaveform(ctx, 800, 150, view({ waveform: [] }))).toBe(false);
    expect(ctx.ops).toEqual([['clearRect', 0, 0, 800, 150]]);
  });

  it('at zoom 1 draws every bar as a plain rectangle centred on the middle line', () => {
    const ctx = recorder();
    paintWaveform(ctx, 800, 150, view({ trackDuration: 0 }));
    const bars = named(ctx, 'fillRect');
    expect(bars).toHaveLength(2000);
    const gradient = bars[0][1];
    expect(gradient.args).toEqual([0, 0, 0, 150]);
    expect(gradient.stops).toEqual([[0, '#6c757d'], [0.5, '#495057'], [1, '#6c757d']]);
    expect(bars[1].slice(2)).toEqual([0.4, 37.5, 0.4, 75]);
    expect(named(ctx, 'roundRect')).toHaveLength(0);
  });

  it('zoomed in draws only the visible bars, rounded with a gap', () => {
    const ctx = recorder();
    // bars of 4 px; the view shows bars 1000..1199
    paintWaveform(ctx, 800, 150, view({ zoom: 10, scroll: 0.5, trackDuration: 0 }));
    const bars = named(ctx, 'roundRect');
    expect(bars).toHaveLength(200);
    expect(bars[0]).toEqual(['roundRect', 0, 37.5, 3.5, 75, 2]);
    expect(bars[199][1]).toBeCloseTo(796);
  });

  it('draws the selection, its edges, its labels and the playhead', () => {
    const ctx = recorder();
    paintWaveform(ctx, 800, 150, view({ region: { start: 25, end: 50 }, currentTime: 75 }));
    const rest = named(ctx, 'fillRect').slice(2000);
    expect(rest).toEqual([
      ['fillRect', 'rgba(255, 193, 7, 0.22)', 200, 0, 200, 150],
      ['fillRect', '#e0a800', 200, 0, 2, 150],
      ['fillRect', '#e0a800', 398, 0, 2, 150],
      ['fillRect', '#800000ff', 600, 0, 2, 150],
    ]);
    expect(named(ctx, 'fillText')).toEqual([
      ['fillText', '#a57a00', '0:25', 204, 12],
      ['fillText', '#a57a00', '0:50', 366, 146],
    ]);
  });

  it.each([
    // zoom 2 makes the track 1600 px wide; scroll moves the region's edges out of the view
    ['both edges in view', 0, ['0:20', '0:30']],
    ['start edge 69 px left of the view', 0.2 + 69 / 1600, ['0:20', '0:30']],
    ['start edge 70 px left of the view', 0.2 + 70 / 1600, ['0:30']],
    ['end edge 70 px left of the view', 0.3 + 70 / 1600, []],
  ])('labels near the view: %s', (_, scroll, labels) => {
    const ctx = recorder();
    paintWaveform(ctx, 800, 150, view({ zoom: 2, scroll, region: { start: 20, end: 30 } }));
    expect(named(ctx, 'fillText').map((op) => op[2])).toEqual(labels);
  });
});

describe('drawWaveformFrame', () => {
  // Each canvas records onto a context of its own; the bars are drawn on a second canvas.
  const contexts = new Map();
  beforeEach(() => {
    contexts.clear();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function () {
      if (!contexts.has(this)) {
        const ctx = recorder();
        ctx.setTransform = () => {};
        ctx.drawImage = (source) => ctx.ops.push(['drawImage', source]);
        contexts.set(this, ctx);
      }
      return contexts.get(this);
    });
  });
  afterEach(() => vi.restoreAllMocks());

  const peaks = new Array(2000).fill(0.5);
  const frame = (canvas, { ratio = 1, width = 800, ...over } = {}) =>
    drawWaveformFrame(canvas, canvas.getContext('2d'), ratio, width, 150, view({ waveform: peaks, trackDuration: 100, ...over }));
  // What the next frame did: drew nothing, copied the kept bars and drew the marks, or drew the
  // bars anew first.
  const whatWasDrawn = (canvas) => {
    const ops = contexts.get(canvas).ops.splice(0);
    const bars = [...contexts.keys()].find((c) => c !== canvas);
    const barOps = bars ? contexts.get(bars).ops.splice(0) : [];
    if (ops.length === 0) return 'nothing';
    expect(ops.map((op) => op[0]).slice(0, 2)).toEqual(['clearRect', 'drawImage']);
    return named({ ops: barOps }, 'fillRect').length + named({ ops: barOps }, 'roundRect').length > 0
      ? 'bars and marks'
      : 'marks';
  };

  const first = { currentTime: 10, region: { start: 20, end: 30 } };
  it.each([
    ['nothing', 'nothing', {}],
    ['a selection with the same times', 'nothing', { region: { start: 20, end: 30 } }],
    ['the playhead', 'marks', { currentTime: 11 }],
    ['the selection', 'marks', { region: { start: 20, end: 31 } }],
    ['the duration', 'marks', { trackDuration: 200 }],
    ['the zoom', 'bars and marks', { zoom: 1.2 }],
    ['the scroll', 'bars and marks', { scroll: 0.1 }],
    ['the waveform', 'bars and marks', { waveform: new Array(2000).fill(0.5) }],
    ['the width', 'bars and marks', { width: 700 }],
    ['the pixel ratio', 'bars and marks', { ratio: 2 }],
  ])('after a frame, a change of %s draws %s', (_, expected, change) => {
    const canvas = document.createElement('canvas');
    const start = { ...first, zoom: 2 };
    expect(frame(canvas, start)).toBe(true);
    expect(whatWasDrawn(canvas)).toBe('bars and marks');
    expect(frame(canvas, { ...start, ...change })).toBe(true);
    expect(whatWasDrawn(canvas)).toBe(expected);
  });

  it('draws again after the width attribute was written, which clears the canvas', async () => {
    const canvas = document.createElement('canvas');
    frame(canvas, first);
    whatWasDrawn(canvas);
    canvas.setAttribute('width', String(canvas.width));
    await Promise.resolve();
    frame(canvas, first);
    expect(whatWasDrawn(canvas)).toBe('marks');
  });

  it('draws the whole view onto the canvas when no second canvas can be had', () => {
    const canvas = document.createElement('canvas');
    const ctx = canvas.getContext('2d');
    HTMLCanvasElement.prototype.getContext.mockImplementation(() => null);
    expect(drawWaveformFrame(canvas, ctx, 1, 800, 150, view({ waveform: peaks, ...first }))).toBe(true);
    expect(named(ctx, 'fillRect').length).toBe(2000 + 4);
    expect(named(ctx, 'drawImage')).toHaveLength(0);
  });

  it('an empty waveform clears the canvas and ends the loop', () => {
    const canvas = document.createElement('canvas');
    frame(canvas, first);
    whatWasDrawn(canvas);
    expect(frame(canvas, { ...first, waveform: [] })).toBe(false);
    expect(contexts.get(canvas).ops).toEqual([['clearRect', 0, 0, 800, 150]]);
  });
});
