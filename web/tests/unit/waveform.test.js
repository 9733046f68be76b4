import { describe, expect, it } from 'vitest';
import { paintWaveform } from '../../src/waveform.js';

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
