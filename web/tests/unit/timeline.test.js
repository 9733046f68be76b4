import { describe, expect, it } from 'vitest';
import {
  applyWheel,
  clampScroll,
  formatTime,
  thumbDragScroll,
  timeAtOffset,
  visibleBars,
  zoomIn,
  zoomLabel,
  zoomOut,
} from '../../src/timeline.js';

describe('formatTime', () => {
  it.each([
    [0, '0:00'],
    [65.9, '1:05'],
    [600, '10:00'],
    [59.999, '0:59'],
    [-3, '0:00'],
    [NaN, '0:00'],
    [3725, '62:05'],
  ])('%s s reads %s', (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });
});

describe('zoom', () => {
  it('steps by 1.2 and reaches the 2000 % cap on the seventeenth press', () => {
    let zoom = 1;
    const labels = [];
    for (let i = 0; i < 17; i++) {
      zoom = zoomIn(zoom);
      labels.push(zoomLabel(zoom));
    }
    expect(labels.slice(0, 4)).toEqual(['120%', '144%', '173%', '207%']);
    expect(labels[15]).toBe('1849%');
    expect(labels[16]).toBe('2000%');
    expect(zoomIn(zoom)).toBe(20);
  });

  it('zooming out pulls the scroll back so the view never runs past the end', () => {
    // zoom 4 scrolled to the right end (0.75); one step out gives zoom 3.33, range 0..0.7
    const out = zoomOut(4, 0.75);
    expect(out.zoom).toBeCloseTo(4 / 1.2);
    expect(out.scroll).toBeCloseTo(1 - 1.2 / 4);
    expect(zoomOut(1.1, 0.05)).toEqual({ zoom: 1, scroll: 0 });
  });

  it('ctrl + wheel zooms by the delta and clamps zoom and scroll', () => {
    expect(applyWheel(2, 0.5, -100, true)).toEqual({ zoom: 2.2, scroll: 0.5 });
    const out = applyWheel(2, 0.5, 500, true); // zoom 1: scroll range collapses to 0
    expect(out).toEqual({ zoom: 1, scroll: 0 });
    expect(applyWheel(19, 0, -1000, true).zoom).toBe(20);
  });

  it('the plain wheel scrolls a thousandth of the view per unit and clamps', () => {
    expect(applyWheel(2, 0, 100, false).scroll).toBeCloseTo(0.05);
    expect(applyWheel(2, 0.1, -1000, false).scroll).toBe(0);
    expect(applyWheel(2, 0.4, 1000, false).scroll).toBe(0.5);
    expect(applyWheel(1, 0, 100, false).scroll).toBe(0);
  });

  it('clampScroll keeps 0..1-1/zoom', () => {
    expect(clampScroll(-1, 2)).toBe(0);
    expect(clampScroll(2, 5)).toBeCloseTo(0.8);
    expect(clampScroll(0.3, 5)).toBe(0.3);
  });
});

describe('geometry', () => {
  it('draws only the bars inside the view', () => {
    expect(visibleBars(800, 1, 0, 2000)).toEqual([0, 2000]);
    // zoom 4 at scroll 0.5: bars of 1.6 px, the view starts at bar 1000 and spans 500 bars
    expect(visibleBars(800, 4, 0.5, 2000)).toEqual([1000, 1500]);
    expect(visibleBars(0, 1, 0, 2000)).toEqual([0, 0]);
    expect(visibleBars(800, 1, 0, 0)).toEqual([0, 0]);
  });

  it('timeAtOffset maps pointer x to track time with zoom and scroll, clamped', () => {
    expect(timeAtOffset(400, 800, 1, 0, 100)).toBe(50);
    expect(timeAtOffset(0, 800, 2, 0.5, 100)).toBe(50);
    expect(timeAtOffset(800, 800, 2, 0.5, 100)).toBe(100);
    expect(timeAtOffset(-20, 800, 1, 0, 100)).toBe(0);
    expect(timeAtOffset(900, 800, 1, 0, 100)).toBe(100);
    expect(timeAtOffset(400, 800, 1, 0, 0)).toBe(0);
  });

  it('a thumb dragged by the whole track width moves the view by the whole track', () => {
    expect(thumbDragScroll(0, 100, 150, 500, 2)).toBeCloseTo(0.1);
    expect(thumbDragScroll(0.2, 100, 600, 500, 2)).toBe(0.5);
    expect(thumbDragScroll(0.2, 100, -400, 500, 2)).toBe(0);
  });
});
