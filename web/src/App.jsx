import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import AudioEngine from './engine/AudioEngine.js';
import { convertFileSrc, invoke } from './shell/core.js';
import {
  applyWheel,
  clampScroll,
  thumbDragScroll,
  timeAtOffset,
  zoomIn,
  zoomOut,
} from './timeline.js';
import {
  isReady,
  makeEndHandler,
  makePositionCallback,
  progressRange,
  togglePlayback,
} from './transport.js';
import { CANVAS_HEIGHT, canvasBox, drawWaveformFrame } from './waveform.js';
import { createPosition } from './position.js';
import { DropZone, Footer, NavBar, PlayerHeader, QuickGuide } from './components/Screens.jsx';
import WaveformCard from './components/WaveformCard.jsx';
import { ControlPanel, ProgressPanel, ToolCards } from './components/Transport.jsx';

export const FILE_DROP_EVENT = 'file-drop';
export const WAVEFORM_BINS = 2000;
export const KEY_CALL_DELAY_MS = 100;
export const AUDIO_START_LIMIT_MS = 1500;
export const DIALOG_OPTIONS = {
  multiple: false,
  filters: [
    {
      name: 'Audio',
      extensions: ['mp3', 'wav', 'flac', 'ogg', 'aac', 'm4a', 'aiff', 'wma', 'alac'],
    },
  ],
};
const CLICK_THRESHOLD = 0.05;

// The last component of a path ("/" and "\" both separate); a path ending in a separator whole.
export function displayName(path) {
  const pieces = path.split(/[/\\]/);
  const last = pieces[pieces.length - 1];
  return last === '' ? path : last;
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export default function App() {
  const [currentFile, setCurrentFile] = useState(null);
  const [filePath, setFilePath] = useState(null);
  const [playing, setPlaying] = useState(false);
  const [isDragOver, setIsDragOver] = useState(false);
  const [speed, setSpeed] = useState(1);
  const [semitones, setSemitones] = useState(0);
  const [volume, setVolume] = useState(1);
  const [isLooping, setIsLooping] = useState(false);
  const [keyText, setKeyText] = useState('-');
  const [eqLow, setEqLow] = useState(0);
  const [eqMid, setEqMid] = useState(0);
  const [eqHigh, setEqHigh] = useState(0);
  const [waveform, setWaveform] = useState([]);
  const [isWaveformLoading, setIsWaveformLoading] = useState(false);
  const [isAudioLoading, setIsAudioLoading] = useState(false);
  const [trackDuration, setTrackDuration] = useState(0);
  // currentTime lives in a store of its own (position.js); setCurrentTime sets it.
  const [position] = useState(() => createPosition(0));
  const setCurrentTime = position.set;
  const [isGuideOpen, setIsGuideOpen] = useState(false);
  const [region, setRegion] = useState(null);
  const [isSelecting, setIsSelecting] = useState(false);
  const [selectionAnchor, setSelectionAnchor] = useState(null);
  const [zoom, setZoom] = useState(1);
  const [scroll, setScroll] = useState(0);

  const canvasRef = useRef(null);
  const waveformContainerRef = useRef(null);
  const animationFrameRef = useRef(0);
  const engineRef = useRef(null);
  const loadGenerationRef = useRef(0);
  // The generation of the load that made each currentFile record. A newer load can come in
  // before the effects of the older load's render have run; the older load's analysis must
  // still start with its own generation.
  const fileGenerationRef = useRef(new WeakMap());
  const audioGateRef = useRef(null);

  const endToStart = useCallback(() => {
    setPlaying(false);
    engineRef.current?.seek(0);
    setCurrentTime(0);
  }, []);

  // The engine lives as long as the page.
  useEffect(() => {
    const engine = new AudioEngine();
    engineRef.current = engine;
    engine.onTimeUpdate = (seconds) => setCurrentTime(seconds);
    engine.onEnd = endToStart;
    return () => {
      engine.destroy();
      if (engineRef.current === engine) engineRef.current = null;
    };
  }, [endToStart]);

  const loadTrack = useCallback((path) => {
    if (typeof path !== 'string' || path === '') return;
    const generation = ++loadGenerationRef.current;
    const file = { name: displayName(path) };
    fileGenerationRef.current.set(file, generation);
    setCurrentFile(file);
    setFilePath(path);
    setWaveform([]);
    setRegion(null);
    setKeyText('-');
    setPlaying(false);
    setCurrentTime(0);
    setTrackDuration(0);
    setZoom(1);
    setScroll(0);
    setIsAudioLoading(true);
    const engine = engineRef.current;
    if (!engine) {
      setIsAudioLoading(false);
      return;
    }
    engine.pause();
    const isCurrent = () => loadGenerationRef.current === generation;
    // The engine fetches the track once this load's analysis sequence has ended, or
    // AUDIO_START_LIMIT_MS after the load began: the whole file crosses the web view's one
    // connection to the shell in small pieces, and while it does, the answers of the analysis
    // calls and the page's frames queue behind it.
    let openGate;
    const analysisEnded = new Promise((resolve) => {
      openGate = resolve;
    });
    const timer = setTimeout(openGate, AUDIO_START_LIMIT_MS);
    audioGateRef.current = {
      generation,
      open() {
        clearTimeout(timer);
        openGate();
      },
    };
    Promise.resolve()
      .then(() => engine.loadAudio(convertFileSrc(path), analysisEnded))
      .then(
        (duration) => {
          if (isCurrent()) setTrackDuration(duration);
        },
        (err) => console.error('Audio load error:', err),
      )
      .then(() => {
        if (isCurrent()) setIsAudioLoading(false);
      });
  }, []);

  // Files dropped anywhere on the window arrive as the shell's file-drop event.
  useEffect(() => {
    let active = true;
    let stop = null;
    import('./shell/event.js')
      .then(({ listen }) =>
        listen(FILE_DROP_EVENT, (event) => {
          const paths = event && event.payload && event.payload.paths;
          if (Array.isArray(paths) && paths.length > 0) loadTrack(paths[0]);
        }),
      )
      .then((unlisten) => {
        if (active) stop = unlisten;
        else unlisten();
      })
      .catch((err) => console.error('File drop subscription failed:', err));
    return () => {
      active = false;
      if (stop) stop();
    };
  }, [loadTrack]);

  // The analysis sequence of one load: waveform, then (100 ms later) the key. Every step after
  // a wait ends the sequence when a newer load has begun. Its end lets the engine fetch the
  // track of the same load (see loadTrack).
  const analyzeTrack = useCallback(async (path, generation) => {
    const isCurrent = () => loadGenerationRef.current === generation;
    try {
      setIsWaveformLoading(true);
      setWaveform([]);
      try {
        const peaks = await invoke('get_waveform', { path, bins: WAVEFORM_BINS });
        if (!isCurrent()) return;
        setWaveform(Array.isArray(peaks) ? peaks : []);
      } catch (err) {
        if (!isCurrent()) return;
        console.error('Waveform error:', err);
      }
      setIsWaveformLoading(false);
      setKeyText('Analyzing...');
      await delay(KEY_CALL_DELAY_MS);
      if (!isCurrent()) return;
      try {
        const key = await invoke('analyze_track', { path });
        if (!isCurrent()) return;
        setKeyText(key);
      } catch (err) {
        if (!isCurrent()) return;
        console.error(err);
        setKeyText('Error');
      }
    } finally {
      // Once the frame that shows the outcome has been drawn.
      const gate = audioGateRef.current;
      if (gate && gate.generation === generation) {
        requestAnimationFrame(() => requestAnimationFrame(() => gate.open()));
      }
    }
  }, []);

  // Each load gives currentFile a new record, so this runs once per load, after the render in
  // which the load's reset took effect (as soon as it is committed, not after it is painted).
  useLayoutEffect(() => {
    if (currentFile && filePath) analyzeTrack(filePath, fileGenerationRef.current.get(currentFile));
  }, [currentFile]);

  const openDialog = useCallback(async () => {
    try {
      const { open } = await import('./shell/dialog.js');
      const selected = await open(DIALOG_OPTIONS);
      if (selected) loadTrack(selected);
    } catch (err) {
      console.error('Failed to open file dialog', err);
    }
  }, [loadTrack]);

  const closeTrack = useCallback(() => {
    setCurrentFile(null);
    setFilePath(null);
    setPlaying(false);
    setIsAudioLoading(false);
    setWaveform([]);
    setIsGuideOpen(false);
    engineRef.current?.pause();
  }, []);

  const onDragOver = (e) => {
    e.preventDefault();
    setIsDragOver(true);
  };
  const onDragLeave = (e) => {
    e.preventDefault();
    setIsDragOver(false);
  };
  const onDrop = (e) => {
    e.preventDefault();
    setIsDragOver(false);
  };

  // Transport: parameters reach the engine after every render that changed one of them.
  useEffect(() => {
    const engine = engineRef.current;
    if (!engine) return;
    engine.setTempo(speed);
    engine.setPitch(semitones);
    engine.setVolume(volume);
    engine.setEQ(eqLow, eqMid, eqHigh);
  }, [speed, semitones, volume, eqLow, eqMid, eqHigh]);

  useEffect(() => {
    const engine = engineRef.current;
    if (!engine) return;
    const values = { region, isLooping, playing };
    const set = { currentTime: setCurrentTime, playing: setPlaying };
    engine.onTimeUpdate = makePositionCallback(engine, values, set);
    engine.onEnd = makeEndHandler(engine, values, set);
  }, [isLooping, region, playing]);

  const readiness = { isAudioLoading, isWaveformLoading, waveform, trackDuration };
  const ready = isReady(readiness);

  const togglePlay = () =>
    togglePlayback(
      engineRef.current,
      { ...readiness, playing, region, currentTime: position.get() },
      { playing: setPlaying },
    );

  const onProgressChange = (e) => {
    const value = parseFloat(e.target.value);
    engineRef.current?.seek(value);
    setCurrentTime(value);
  };

  // Waveform view: the draw loop.
  const showPlayer = currentFile !== null && !isGuideOpen;
  // A frame that throws is logged (once until a frame succeeds) and the loop goes on. The
  // inputs are gathered once per change, not in every frame; the position is read in each.
  const frameFailedRef = useRef(false);
  const drawWaveform = useMemo(() => {
    const view = { waveform, region, zoom, scroll, currentTime: 0, trackDuration };
    const draw = () => {
      const canvas = canvasRef.current;
      if (!canvas) return;
      const ctx = canvas.getContext('2d');
      if (!ctx) return;
      const ratio = window.devicePixelRatio || 1;
      const box = canvasBox(canvas);
      view.currentTime = position.get();
      try {
        if (!drawWaveformFrame(canvas, ctx, ratio, box.width, box.height, view)) return;
        frameFailedRef.current = false;
      } catch (err) {
        if (!frameFailedRef.current) console.error('Waveform frame error:', err);
        frameFailedRef.current = true;
      }
      animationFrameRef.current = requestAnimationFrame(draw);
    };
    return draw;
  }, [waveform, region, zoom, scroll, trackDuration, position]);

  // Before the browser paints, so that a new waveform shows in the frame that drops the overlay.
  useLayoutEffect(() => {
    cancelAnimationFrame(animationFrameRef.current);
    drawWaveform();
    return () => cancelAnimationFrame(animationFrameRef.current);
  }, [drawWaveform, showPlayer]);

  const timeAtX = (e) => {
    const canvas = canvasRef.current;
    if (!canvas) return 0;
    const box = canvas.getBoundingClientRect();
    return timeAtOffset(e.clientX - box.left, box.width, zoom, scroll, trackDuration);
  };

  const onCanvasDown = (e) => {
    const t = timeAtX(e);
    setSelectionAnchor(t);
    setIsSelecting(true);
    setRegion(null);
  };
  const onCanvasMove = (e) => {
    if (!isSelecting || selectionAnchor === null) return;
    const t = timeAtX(e);
    setRegion({ start: Math.min(selectionAnchor, t), end: Math.max(selectionAnchor, t) });
  };
  const onCanvasUp = (e) => {
    if (!isSelecting) return;
    if (selectionAnchor !== null) {
      const t = timeAtX(e);
      const engine = engineRef.current;
      if (Math.abs(t - selectionAnchor) < CLICK_THRESHOLD) {
        engine?.seek(t);
        setCurrentTime(t);
        setRegion(null);
      } else {
        const start = Math.min(selectionAnchor, t);
        setRegion({ start, end: Math.max(selectionAnchor, t) });
        engine?.seek(start);
        setCurrentTime(start);
        if (!playing && ready) {
          engine?.play();
          setPlaying(true);
        }
      }
    }
    setIsSelecting(false);
    setSelectionAnchor(null);
  };

  const onZoomOut = () => {
    const next = zoomOut(zoom, scroll);
    setZoom(next.zoom);
    setScroll(next.scroll);
  };
  const onZoomIn = () => setZoom(zoomIn(zoom));
  const onWheel = (e) => {
    const next = applyWheel(zoom, scroll, e.deltaY, e.ctrlKey);
    setZoom(next.zoom);
    setScroll(next.scroll);
  };
  const onThumbDown = (e) => {
    e.stopPropagation();
    const startX = e.clientX;
    const startScroll = scroll;
    const trackWidth = e.currentTarget.parentElement.getBoundingClientRect().width;
    const dragZoom = zoom;
    const move = (ev) => {
      ev.preventDefault();
      setScroll(thumbDragScroll(startScroll, startX, ev.clientX, trackWidth, dragZoom));
    };
    const up = () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  };

  const progress = progressRange(region, trackDuration, 0);

  let screen;
  if (currentFile === null) {
    screen = (
      <DropZone
        isDragOver={isDragOver}
        onClick={openDialog}
        onDragOver={onDragOver}
        onDragLeave={onDragLeave}
        onDrop={onDrop}
      />
    );
  } else if (isGuideOpen) {
    screen = <QuickGuide onBack={() => setIsGuideOpen(false)} onClose={closeTrack} />;
  } else {
    screen = (
      <>
        <PlayerHeader name={currentFile.name} onHelp={() => setIsGuideOpen(true)} onClose={closeTrack} />
        <WaveformCard
          containerRef={waveformContainerRef}
          canvasRef={canvasRef}
          canvasHeight={CANVAS_HEIGHT}
          showOverlay={isWaveformLoading || waveform.length === 0}
          showScrollbar={waveform.length > 0 && zoom > 1}
          zoom={zoom}
          scroll={scroll}
          onWheel={onWheel}
          onMouseDown={onCanvasDown}
          onMouseMove={onCanvasMove}
          onMouseUp={onCanvasUp}
          onZoomIn={onZoomIn}
          onZoomOut={onZoomOut}
          onThumbDown={onThumbDown}
        />
        <ProgressPanel
          region={region}
          trackDuration={trackDuration}
          position={position}
          disabled={!ready || !(progress.rangeEnd > progress.rangeStart)}
          onChange={onProgressChange}
        />
        <ControlPanel
          isLooping={isLooping}
          onLoop={() => setIsLooping(!isLooping)}
          playing={playing}
          ready={ready}
          onTogglePlay={togglePlay}
          volume={volume}
          setVolume={setVolume}
        />
        <ToolCards
          speed={speed}
          setSpeed={setSpeed}
          semitones={semitones}
          setSemitones={setSemitones}
          eqLow={eqLow}
          setEqLow={setEqLow}
          eqMid={eqMid}
          setEqMid={setEqMid}
          eqHigh={eqHigh}
          setEqHigh={setEqHigh}
          keyText={keyText}
        />
      </>
    );
  }

  return (
    <div className="d-flex flex-column min-vh-100">
      <NavBar />
      <div className="container py-4 flex-grow-1">{screen}</div>
      <Footer />
    </div>
  );
}
