import { zoomLabel } from '../timeline.js';

export default function WaveformCard(props) {
  const { containerRef, canvasRef, canvasHeight, showOverlay, showScrollbar, zoom, scroll } = props;
  const width = (containerRef.current && containerRef.current.clientWidth) || 800;
  return (
    <div className="card rounded-0 mb-4 border-light shadow-sm">
      <div className="card-body p-0 position-relative" ref={containerRef} onWheel={props.onWheel}>
        <canvas
          className="waveform-canvas"
          ref={canvasRef}
          width={width}
          height={canvasHeight}
          onMouseDown={props.onMouseDown}
          onMouseMove={props.onMouseMove}
          onMouseUp={props.onMouseUp}
          onMouseLeave={props.onMouseUp}
        />
        {showOverlay && (
          <div className="loading-overlay">
            <div className="spinner"></div>
          </div>
        )}
        <div className="zoom-controls">
          <button type="button" className="zoom-btn" onClick={props.onZoomOut}>
            <i className="bi bi-dash"></i>
          </button>
          <div className="zoom-display">{zoomLabel(zoom)}</div>
          <button type="button" className="zoom-btn" onClick={props.onZoomIn}>
            <i className="bi bi-plus"></i>
          </button>
        </div>
        {showScrollbar && (
          <div className="custom-scrollbar-track">
            <div
              className="custom-scrollbar-thumb"
              style={{ left: `${scroll * 100}%`, width: `${(1 / zoom) * 100}%` }}
              onMouseDown={props.onThumbDown}
            />
          </div>
        )}
      </div>
    </div>
  );
}
