import { usePosition } from '../position.js';
import { formatTime } from '../timeline.js';
import { progressRange } from '../transport.js';

export function speedLabel(speed) {
  return `x${speed.toFixed(2)}`;
}

export function pitchLabel(semitones) {
  return `${semitones > 0 ? '+' : ''}${semitones} st`;
}

// Renders again with every change of the position, which nothing else of the page does.
export function ProgressPanel({ region, trackDuration, position, disabled, onChange }) {
  const { rangeStart, rangeEnd, shownTime } = progressRange(region, trackDuration, usePosition(position));
  return (
    <div className="progress-panel mb-3">
      <div className="progress-labels d-flex justify-content-between">
        <span>{formatTime(rangeStart)}</span>
        <span>{formatTime(shownTime)}</span>
        <span>{formatTime(rangeEnd)}</span>
      </div>
      <input
        type="range"
        className="form-range"
        aria-label="Position"
        min={rangeStart}
        max={rangeEnd > rangeStart ? rangeEnd : rangeStart}
        step="0.1"
        value={shownTime}
        disabled={disabled}
        onChange={onChange}
      />
    </div>
  );
}

export function ControlPanel({ isLooping, onLoop, playing, ready, onTogglePlay, volume, setVolume }) {
  return (
    <div className="control-panel mb-4 text-center">
      <div className="d-flex justify-content-center align-items-center gap-5">
        <button
          type="button"
          className={`btn btn-outline-dark rounded-0${isLooping ? ' active' : ''}`}
          title="Toggle Loop Selection"
          onClick={onLoop}
        >
          <i className="bi bi-repeat"></i> LOOP
        </button>
        <button
          type="button"
          className="btn btn-dark rounded-circle shadow d-flex align-items-center justify-content-center"
          style={{ width: '64px', height: '64px' }}
          aria-label="Play/Pause"
          disabled={!ready}
          onClick={onTogglePlay}
        >
          <i className={`bi ${playing ? 'bi-pause-fill' : 'bi-play-fill'} fs-1`}></i>
        </button>
        <div className="d-flex align-items-center gap-2" style={{ width: '150px' }}>
          <i className="bi bi-volume-up"></i>
          <input
            type="range"
            className="form-range"
            aria-label="Volume"
            min="0"
            max="1"
            step="0.05"
            value={volume}
            onChange={(e) => setVolume(parseFloat(e.target.value))}
            onDoubleClick={() => setVolume(1)}
          />
        </div>
      </div>
    </div>
  );
}

function LabeledSlider({ name, value, min, max, step, parse, onChange, onReset }) {
  return (
    <input
      type="range"
      className="form-range"
      aria-label={name}
      min={min}
      max={max}
      step={step}
      value={value}
      onChange={(e) => onChange(parse(e.target.value))}
      onDoubleClick={onReset}
    />
  );
}

const toInt = (v) => parseInt(v, 10);

export function ToolCards(props) {
  const { speed, semitones, eqLow, eqMid, eqHigh, keyText } = props;
  const bands = [
    ['LOW', eqLow, props.setEqLow],
    ['MID', eqMid, props.setEqMid],
    ['HIGH', eqHigh, props.setEqHigh],
  ];
  return (
    <div className="row tool-cards-row g-3">
      <div className="col-md-4">
        <div className="card tool-card h-100 border-light rounded-0 shadow-sm">
          <div className="card-header bg-white fw-bold">SPEED / PITCH</div>
          <div className="card-body">
            <label className="form-label small-label d-flex justify-content-between w-100">
              <span>SPEED</span>
              <span className="fw-bold">{speedLabel(speed)}</span>
            </label>
            <LabeledSlider
              name="SPEED"
              value={speed}
              min="0.5"
              max="1.5"
              step="0.05"
              parse={parseFloat}
              onChange={props.setSpeed}
              onReset={() => props.setSpeed(1)}
            />
            <label className="form-label small-label d-flex justify-content-between w-100">
              <span>PITCH</span>
              <span className="fw-bold">{pitchLabel(semitones)}</span>
            </label>
            <LabeledSlider
              name="PITCH"
              value={semitones}
              min="-12"
              max="12"
              step="1"
              parse={toInt}
              onChange={props.setSemitones}
              onReset={() => props.setSemitones(0)}
            />
          </div>
        </div>
      </div>
      <div className="col-md-4">
        <div className="card tool-card h-100 border-light rounded-0 shadow-sm">
          <div className="card-header bg-white fw-bold">EQ</div>
          <div className="card-body">
            {bands.map(([name, value, set]) => (
              <div key={name}>
                <label className="form-label">{`${name} (${value} dB)`}</label>
                <LabeledSlider
                  name={name}
                  value={value}
                  min="-15"
                  max="15"
                  step="1"
                  parse={toInt}
                  onChange={set}
                  onReset={() => set(0)}
                />
              </div>
            ))}
          </div>
        </div>
      </div>
      <div className="col-md-4">
        <div className="card tool-card h-100 border-light rounded-0 shadow-sm">
          <div className="card-header bg-white fw-bold">ANALYSIS</div>
          <div className="card-body d-flex flex-column justify-content-center text-center">
            <div className="display-6 fw-bold">{keyText}</div>
            <div className="text-muted small">DETECTED KEY</div>
            <div className="small text-muted bg-light p-2 mt-3">Analysis runs automatically on load</div>
          </div>
        </div>
      </div>
    </div>
  );
}
