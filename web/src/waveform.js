import { formatTime, viewGeometry, visibleBars, xOfTime } from './timeline.js';

export const CANVAS_HEIGHT = 150;
export const BAR_COLORS = ['#6c757d', '#495057', '#6c757d'];
export const SELECTION_FILL = 'rgba(255, 193, 7, 0.22)';
export const SELECTION_EDGE = '#e0a800';
export const SELECTION_LABEL = '#a57a00';
export const PLAYHEAD_COLOR = '#800000ff';
const LABEL_MARGIN = 70;

// Draws one frame of the waveform view into a 2D context whose transform already maps CSS
// pixels. Returns false when there is nothing to draw (empty waveform).
export function paintWaveform(ctx, width, height, view) {
  if (!paintBars(ctx, width, height, view)) return false;
  paintMarks(ctx, width, height, view);
  return true;
}

// Clears the canvas and draws the visible bars. Returns false for an empty waveform.
function paintBars(ctx, width, height, view) {
  const { waveform, zoom, scroll } = view;
  ctx.clearRect(0, 0, width, height);
  const n = waveform.length;
  if (n === 0) return false;

  const { offset, barWidth } = viewGeometry(width, zoom, scroll, n);
  const gradient = ctx.createLinearGradient(0, 0, 0, height);
  gradient.addColorStop(0, BAR_COLORS[0]);
  gradient.addColorStop(0.5, BAR_COLORS[1]);
  gradient.addColorStop(1, BAR_COLORS[2]);
  ctx.fillStyle = gradient;
  const [first, last] = visibleBars(width, zoom, scroll, n);
  const rounded = barWidth > 2;
  if (rounded) ctx.beginPath();
  for (let i = first; i < last; i++) {
    const h = waveform[i] * height;
    const x = i * barWidth + offset;
    const y = (height - h) / 2;
    if (rounded) {
      roundedRect(ctx, x, y, barWidth - 0.5, h, 2);
    } else {
      ctx.fillRect(x, y, barWidth, h);
    }
  }
  if (rounded) ctx.fill();
  return true;
}

// The selection with its edges and labels, and the playhead, over the bars.
function paintMarks(ctx, width, height, view) {
  const { waveform, region, zoom, scroll, currentTime, trackDuration } = view;
  const { zoomedWidth, offset } = viewGeometry(width, zoom, scroll, waveform.length);
  if (region && trackDuration > 0) {
    const xs = xOfTime(region.start, trackDuration, zoomedWidth, offset);
    const xe = xOfTime(region.end, trackDuration, zoomedWidth, offset);
    ctx.fillStyle = SELECTION_FILL;
    ctx.fillRect(xs, 0, xe - xs, height);
    ctx.fillStyle = SELECTION_EDGE;
    ctx.fillRect(xs, 0, 2, height);
    ctx.fillRect(xe - 2, 0, 2, height);
    ctx.fillStyle = SELECTION_LABEL;
    ctx.font = '10px "JetBrains Mono"';
    if (xs > -LABEL_MARGIN && xs < width + LABEL_MARGIN) {
      ctx.fillText(formatTime(region.start), xs + 4, 12);
    }
    if (xe > -LABEL_MARGIN && xe < width + LABEL_MARGIN) {
      ctx.fillText(formatTime(region.end), xe - 34, height - 4);
    }
  }

  if (trackDuration > 0) {
    ctx.fillStyle = PLAYHEAD_COLOR;
    ctx.fillRect(xOfTime(currentTime, trackDuration, zoomedWidth, offset), 0, 2, height);
  }
}

// Typeface loads finished so far: a label drawn before its typeface arrived is drawn again.
let typefaceLoads = 0;
if (typeof document !== 'undefined' && document.fonts && document.fonts.addEventListener) {
  document.fonts.addEventListener('loadingdone', () => {
    typefaceLoads++;
  });
}

// What each canvas shows: its bars bitmap with the inputs it was drawn from, and the inputs of
// the last frame drawn on the canvas. Writing the canvas's width or height attribute (the page
// renders them too) clears it, so such a write forgets the last frame.
const shown = new WeakMap();

function stateOf(canvas) {
  let state = shown.get(canvas);
  if (!state) {
    state = { bars: null, barsFrame: null, frame: null, writes: null };
    shown.set(canvas, state);
    const Observer = canvas.ownerDocument.defaultView.MutationObserver;
    if (Observer) {
      state.writes = new Observer(() => {
        state.frame = null;
      });
      state.writes.observe(canvas, { attributes: true, attributeFilter: ['width', 'height'] });
    }
  }
  return state;
}

// The displayed size of a canvas in CSS pixels, read by every frame. A record per canvas holds
// it, measured again only when the canvas's whole-pixel size has changed, so that a frame
// allocates nothing (a new rectangle in each of 60 frames a second piles up garbage).
const boxes = new WeakMap();

export function canvasBox(canvas) {
  let box = boxes.get(canvas);
  if (!box) {
    box = { width: 0, height: 0, clientWidth: -1, clientHeight: -1 };
    boxes.set(canvas, box);
  }
  if (canvas.clientWidth !== box.clientWidth || canvas.clientHeight !== box.clientHeight) {
    const rect = canvas.getBoundingClientRect();
    box.width = rect.width;
    box.height = rect.height;
    box.clientWidth = canvas.clientWidth;
    box.clientHeight = canvas.clientHeight;
  }
  return box;
}

const sameBars = (a, b) =>
  a.waveform === b.waveform &&
  a.zoom === b.zoom &&
  a.scroll === b.scroll &&
  a.width === b.width &&
  a.height === b.height &&
  a.ratio === b.ratio;

const sameRegion = (a, b) => a === b || (!!a && !!b && a.start === b.start && a.end === b.end);

// Whether the last frame drawn had these inputs; it allocates nothing, since the loop asks on
// every animation frame.
const sameFrame = (last, view, width, height, ratio) =>
  last.waveform === view.waveform &&
  last.zoom === view.zoom &&
  last.scroll === view.scroll &&
  last.width === width &&
  last.height === height &&
  last.ratio === ratio &&
  sameRegion(last.region, view.region) &&
  last.currentTime === view.currentTime &&
  last.trackDuration === view.trackDuration &&
  last.typefaceLoads === typefaceLoads;

// One frame of the draw loop on `canvas`, whose displayed box is width x height CSS pixels at
// device pixel ratio `ratio`; gives the backing store that size times the ratio. The bars live
// in a bitmap of their own, drawn again only when the waveform, zoom, scroll, size or ratio
// change; a frame copies it and draws the selection and playhead over it. A frame whose inputs
// equal those of the last frame drawn leaves the canvas alone, so a paused view costs nothing.
// A canvas without area (the window at its smallest) shows nothing, and the loop goes on so
// that the next frame with an area draws again. A frame that throws forgets what it drew, so
// that the next one draws everything anew.
// Returns false when there is nothing to draw (empty waveform).
export function drawWaveformFrame(canvas, ctx, ratio, width, height, view) {
  const state = stateOf(canvas);
  const backingWidth = Math.round(width * ratio);
  const backingHeight = Math.round(height * ratio);
  if (canvas.width !== backingWidth || canvas.height !== backingHeight) {
    canvas.width = backingWidth;
    canvas.height = backingHeight;
    if (state.writes) state.writes.takeRecords(); // this frame draws on the new backing store
    state.frame = null;
  }
  if (view.waveform.length > 0 && (backingWidth === 0 || backingHeight === 0)) return true;
  if (state.frame && sameFrame(state.frame, view, width, height, ratio)) return view.waveform.length > 0;
  const frame = { ...view, width, height, ratio, typefaceLoads };
  state.frame = frame;
  try {
    return drawFrame(canvas, ctx, state, frame, view);
  } catch (err) {
    state.frame = null;
    state.barsFrame = null;
    throw err;
  }
}

function drawFrame(canvas, ctx, state, frame, view) {
  const { width, height, ratio } = frame;
  const backingWidth = canvas.width;
  const backingHeight = canvas.height;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  if (view.waveform.length === 0) {
    ctx.clearRect(0, 0, width, height);
    return false;
  }
  if (!state.barsFrame || !sameBars(state.barsFrame, frame)) {
    if (!state.bars) state.bars = canvas.ownerDocument.createElement('canvas');
    state.bars.width = backingWidth;
    state.bars.height = backingHeight;
    const bars = state.bars.getContext('2d');
    if (!bars) return paintWaveform(ctx, width, height, view); // no second canvas to be had
    bars.setTransform(ratio, 0, 0, ratio, 0, 0);
    paintBars(bars, width, height, view);
    state.barsFrame = frame;
  }
  ctx.clearRect(0, 0, width, height);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.drawImage(state.bars, 0, 0);
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  paintMarks(ctx, width, height, view);
  return true;
}

// A rounded rectangle added to the current path; drawn by a path where the canvas lacks roundRect.
function roundedRect(ctx, x, y, w, h, radius) {
  if (typeof ctx.roundRect === 'function') {
    ctx.roundRect(x, y, w, h, radius);
    return;
  }
  const r = Math.max(0, Math.min(radius, w / 2, h / 2));
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}
