// The transport's decisions, kept apart from React so that they can be driven with a fake
// engine: readiness, the position callback with its region-end rule, the end handler and
// the play/pause action.

const RESTART_DISTANCE = 0.5;

export function isReady({ isAudioLoading, isWaveformLoading, waveform, trackDuration }) {
  return !isAudioLoading && !isWaveformLoading && waveform.length > 0 && trackDuration > 0;
}

// The engine's onTimeUpdate for one render's values of region, isLooping and playing.
export function makePositionCallback(engine, { region, isLooping, playing }, set) {
  return (t) => {
    set.currentTime(t);
    if (!region || !playing || !(t >= region.end)) return;
    if (isLooping) {
      engine.seek(region.start);
    } else {
      engine.pause();
      engine.seek(region.end);
      set.currentTime(region.end);
      set.playing(false);
    }
  };
}

// The engine's onEnd: the engine has paused itself at the end of the track. Playback goes back
// to the start, except while a selected passage loops: a passage that ends at the track's end
// (where the end report can come before or with the passage's end) wraps to its start too.
export function makeEndHandler(engine, { region, isLooping, playing }, set) {
  return () => {
    if (region && region.end > region.start && isLooping && playing) {
      engine.seek(region.start);
      engine.play();
      return;
    }
    set.playing(false);
    engine.seek(0);
    set.currentTime(0);
  };
}

// Play/pause. Starting within half a second of the range's end first goes back to its start.
export function togglePlayback(engine, state, set) {
  if (!isReady(state)) return;
  const { playing, region, currentTime, trackDuration } = state;
  if (engine) {
    if (playing) {
      engine.pause();
    } else {
      const end = region ? region.end : trackDuration;
      if (Math.abs(currentTime - end) < RESTART_DISTANCE) engine.seek(region ? region.start : 0);
      engine.play();
    }
  }
  set.playing(!playing);
}

// The values of the progress panel.
export function progressRange(region, trackDuration, currentTime) {
  const hasRegion = !!region && region.end > region.start;
  const rangeStart = hasRegion ? region.start : 0;
  const rangeEnd = hasRegion ? region.end : trackDuration;
  const shownTime = Math.max(rangeStart, Math.min(rangeEnd, currentTime));
  return { hasRegion, rangeStart, rangeEnd, shownTime };
}
