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
  const { waveform, region, zoom, scroll, currentTime, trackDuration } = view;
  ctx.clearRect(0, 0, width, height);
  const n = waveform.length;
  if (n === 0) return false;

  const { zoomedWidth, offset, barWidth } = viewGeometry(width, zoom, scroll, n);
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
