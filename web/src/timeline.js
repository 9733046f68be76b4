// Time formatting and the waveform view's geometry, shared by drawing, mouse handling and the
// zoom and scroll controls. All lengths are CSS pixels.

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 20;
export const ZOOM_STEP = 1.2;

// Whole minutes, a colon and two-digit seconds; fractions are cut off, negatives count as 0.
export function formatTime(seconds) {
  const whole = seconds > 0 ? Math.floor(seconds) : 0;
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  return `${minutes}:${String(rest).padStart(2, '0')}`;
}

export function clampZoom(zoom) {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

export function clampScroll(scroll, zoom) {
  return Math.max(0, Math.min(scroll, 1 - 1 / zoom));
}

export function zoomIn(zoom) {
  return Math.min(MAX_ZOOM, zoom * ZOOM_STEP);
}

export function zoomOut(zoom, scroll) {
  const next = Math.max(MIN_ZOOM, zoom / ZOOM_STEP);
  return { zoom: next, scroll: Math.min(scroll, 1 - 1 / next) };
}

// ctrl + wheel zooms (the left edge keeps its place where the range allows); the plain wheel
// scrolls by a thousandth of the view's width per unit of deltaY.
export function applyWheel(zoom, scroll, deltaY, ctrlKey) {
  if (ctrlKey) {
    const next = clampZoom(zoom + -deltaY * 0.001 * zoom);
    return { zoom: next, scroll: clampScroll(scroll, next) };
  }
  return { zoom, scroll: clampScroll(scroll + (deltaY / 1000) * (1 / zoom), zoom) };
}

export function zoomLabel(zoom) {
  return `${Math.round(zoom * 100)}%`;
}

// Z: width of the whole track at this zoom; O: x of the track's start; B: width of one bar.
export function viewGeometry(width, zoom, scroll, bars) {
  const zoomedWidth = width * zoom;
  const offset = -scroll * zoomedWidth;
  const barWidth = bars > 0 ? zoomedWidth / bars : 0;
  return { zoomedWidth, offset, barWidth };
}

// Indices [first, last) of the bars that reach into the view.
export function visibleBars(width, zoom, scroll, bars) {
  const { offset, barWidth } = viewGeometry(width, zoom, scroll, bars);
  if (!(barWidth > 0)) return [0, 0];
  const first = Math.max(0, Math.floor(-offset / barWidth));
  const last = Math.min(bars, Math.ceil((width - offset) / barWidth));
  return [first, last];
}

export function xOfTime(time, duration, zoomedWidth, offset) {
  return (time / duration) * zoomedWidth + offset;
}

// The track time at x pixels from the canvas's left edge, clamped to the track.
export function timeAtOffset(x, width, zoom, scroll, duration) {
  const zoomedWidth = width * zoom;
  if (!(zoomedWidth > 0) || !(duration > 0)) return 0;
  const offset = -scroll * zoomedWidth;
  const time = ((x - offset) / zoomedWidth) * duration;
  return Math.min(duration, Math.max(0, time));
}

// Scroll position while the scrollbar thumb is dragged from startX to x.
export function thumbDragScroll(startScroll, startX, x, trackWidth, zoom) {
  if (!(trackWidth > 0)) return clampScroll(startScroll, zoom);
  return clampScroll(startScroll + (x - startX) / trackWidth, zoom);
}
