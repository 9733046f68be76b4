import logo from '../assets/logo_MQ.png';

export const SITE_URL = 'https://marvoquelin.app';
export const SITE_HOST = 'marvoquelin.app';

export function NavBar() {
  return (
    <nav className="navbar navbar-expand-lg navbar-light bg-white border-bottom sticky-top">
      <div className="container">
        <div className="d-flex align-items-center">
          <img src={logo} alt="Logo" className="nav-logo me-2" />
          <span className="fw-bold">Marvoquelin</span>
        </div>
      </div>
    </nav>
  );
}

export function Footer() {
  return (
    <footer className="border-top bg-white py-2 mt-auto">
      <div className="container text-center">
        <a className="text-decoration-none text-dark text-small" href={SITE_URL} target="_blank" rel="noreferrer">
          {SITE_HOST}
        </a>
      </div>
    </footer>
  );
}

export function DropZone({ isDragOver, onClick, onDragOver, onDragLeave, onDrop }) {
  return (
    <div
      className={`drop-zone p-5 text-center${isDragOver ? ' drag-over' : ''}`}
      onClick={onClick}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      <i className="bi bi-music-note-beamed display-1 text-muted mb-3"></i>
      <h3 className="fw-bold">Drop your song here</h3>
      <p className="text-muted">or click to browse</p>
    </div>
  );
}

function CloseButton({ onClose }) {
  return (
    <button type="button" className="btn btn-outline-danger btn-sm rounded-0" onClick={onClose}>
      <i className="bi bi-x-lg me-1"></i> CLOSE
    </button>
  );
}

export function PlayerHeader({ name, onHelp, onClose }) {
  return (
    <div className="d-flex justify-content-between align-items-center mb-3">
      <h4 className="mb-0 text-truncate" style={{ maxWidth: '70%' }}>
        <i className="bi bi-music-note me-2"></i>
        {name}
      </h4>
      <div className="d-flex align-items-center gap-2">
        <button type="button" className="btn btn-outline-dark btn-sm rounded-0" onClick={onHelp}>
          <i className="bi bi-question-circle me-1"></i> HELP
        </button>
        <CloseButton onClose={onClose} />
      </div>
    </div>
  );
}

export const GUIDE_SECTIONS = [
  { heading: '1) Load a track', text: 'Drop an audio file in the main area or click to browse.' },
  {
    heading: '2) Playback',
    items: [
      'Play/Pause starts or stops playback.',
      'The progress bar seeks to a specific position.',
      'Volume controls output level.',
    ],
  },
  {
    heading: '3) Waveform and loop',
    items: [
      'Drag on the waveform to select a time range.',
      'Enable LOOP to repeat only the selected range.',
      'Use zoom and the horizontal scrollbar for precise edits.',
    ],
  },
  {
    heading: '4) Speed and pitch',
    items: [
      'Speed changes playback tempo.',
      'Pitch transposes audio in semitones.',
      'Double-click sliders to reset to default values.',
    ],
  },
  { heading: '5) Equalizer', text: 'LOW, MID and HIGH let you shape the sound quickly.' },
  {
    heading: '6) Key analysis',
    text: 'Analysis starts automatically after loading and shows the detected key in the ANALYSIS panel.',
  },
  { heading: '7) Reset', text: 'CLOSE unloads the current track and resets the player state.' },
];

export function QuickGuide({ onBack, onClose }) {
  return (
    <div className="quick-guide">
      <div className="d-flex justify-content-between align-items-center mb-3">
        <h3 className="mb-0">Quick Guide</h3>
        <div className="d-flex align-items-center gap-2">
          <button type="button" className="btn btn-outline-dark btn-sm rounded-0" onClick={onBack}>
            <i className="bi bi-arrow-left me-1"></i> BACK TO PLAYER
          </button>
          <CloseButton onClose={onClose} />
        </div>
      </div>
      {GUIDE_SECTIONS.map((section) => (
        <section key={section.heading}>
          <h4>{section.heading}</h4>
          {section.items ? (
            <ul>
              {section.items.map((item) => (
                <li key={item}>{item}</li>
              ))}
            </ul>
          ) : (
            <p>{section.text}</p>
          )}
        </section>
      ))}
    </div>
  );
}
