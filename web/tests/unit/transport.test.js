import { describe, expect, it, vi } from 'vitest';
import {
  isReady,
  makeEndHandler,
  makePositionCallback,
  progressRange,
  togglePlayback,
} from '../../src/transport.js';

function fakeEngine() {
  const calls = [];
  const engine = {};
  for (const name of ['play', 'pause', 'seek']) {
    engine[name] = vi.fn((...args) => calls.push([name, ...args]));
  }
  engine.calls = calls;
  return engine;
}

function setters() {
  return { currentTime: vi.fn(), playing: vi.fn() };
}

const readyTrack = { isAudioLoading: false, isWaveformLoading: false, waveform: [0.5], trackDuration: 30 };

describe('readiness', () => {
  it.each([
    [{}, true],
    [{ isAudioLoading: true }, false],
    [{ isWaveformLoading: true }, false],
    [{ waveform: [] }, false],
    [{ trackDuration: 0 }, false],
  ])('%o -> %s', (change, expected) => {
    expect(isReady({ ...readyTrack, ...change })).toBe(expected);
  });
});

describe('position callback', () => {
  const region = { start: 12.3, end: 20 };

  it('only stores the time without a region or while paused', () => {
    for (const values of [
      { region: null, isLooping: true, playing: true },
      { region, isLooping: false, playing: false },
    ]) {
      const engine = fakeEngine();
      const set = setters();
      makePositionCallback(engine, values, set)(25);
      expect(set.currentTime).toHaveBeenCalledWith(25);
      expect(set.playing).not.toHaveBeenCalled();
      expect(engine.calls).toEqual([]);
    }
  });

  it('with LOOP on jumps back to the region start and keeps playing', () => {
    const engine = fakeEngine();
    const set = setters();
    const cb = makePositionCallback(engine, { region, isLooping: true, playing: true }, set);
    cb(19.9);
    expect(engine.calls).toEqual([]);
    cb(20);
    expect(engine.calls).toEqual([['seek', 12.3]]);
    expect(set.currentTime.mock.calls).toEqual([[19.9], [20]]);
    expect(set.playing).not.toHaveBeenCalled();
  });

  it('with LOOP off stops at the region end and shows it', () => {
    const engine = fakeEngine();
    const set = setters();
    makePositionCallback(engine, { region, isLooping: false, playing: true }, set)(20.4);
    expect(engine.calls).toEqual([['pause'], ['seek', 20]]);
    expect(set.currentTime.mock.calls).toEqual([[20.4], [20]]);
    expect(set.playing).toHaveBeenCalledWith(false);
  });
});

describe('end handler', () => {
  it('goes back to the start of the track', () => {
    const engine = fakeEngine();
    const set = setters();
    makeEndHandler(engine, { region: null, isLooping: true, playing: true }, set)();
    expect(engine.calls).toEqual([['seek', 0]]);
    expect(set.playing).toHaveBeenCalledWith(false);
    expect(set.currentTime).toHaveBeenCalledWith(0);
  });

  it('with LOOP off and a region also ends at the start of the track', () => {
    const engine = fakeEngine();
    const set = setters();
    makeEndHandler(engine, { region: { start: 5, end: 30 }, isLooping: false, playing: true }, set)();
    expect(engine.calls).toEqual([['seek', 0]]);
    expect(set.playing).toHaveBeenCalledWith(false);
  });

  it('with LOOP on and a region reaching the track end wraps to the region start', () => {
    const engine = fakeEngine();
    const set = setters();
    makeEndHandler(engine, { region: { start: 25, end: 30 }, isLooping: true, playing: true }, set)();
    expect(engine.calls).toEqual([['seek', 25], ['play']]);
    expect(set.playing).not.toHaveBeenCalled();
    expect(set.currentTime).not.toHaveBeenCalled();
  });
});

describe('togglePlay', () => {
  it('does nothing while the track is not ready', () => {
    const engine = fakeEngine();
    const set = { playing: vi.fn() };
    togglePlayback(engine, { ...readyTrack, waveform: [], playing: false, region: null, currentTime: 0 }, set);
    expect(engine.calls).toEqual([]);
    expect(set.playing).not.toHaveBeenCalled();
  });

  it.each([
    ['pauses while playing', { playing: true, region: null, currentTime: 29.8 }, [['pause']], false],
    ['plays from where it is', { playing: false, region: null, currentTime: 10 }, [['play']], true],
    ['restarts from 0 within 0.5 s of the end', { playing: false, region: null, currentTime: 29.6 }, [['seek', 0], ['play']], true],
    ['restarts from 0 just past the end', { playing: false, region: null, currentTime: 30.4 }, [['seek', 0], ['play']], true],
    ['plays on 0.5 s before the end', { playing: false, region: null, currentTime: 29.5 }, [['play']], true],
    ['restarts at the region start near its end', { playing: false, region: { start: 5, end: 8 }, currentTime: 8 }, [['seek', 5], ['play']], true],
    ['plays inside the region', { playing: false, region: { start: 5, end: 8 }, currentTime: 6 }, [['play']], true],
  ])('%s', (_, state, calls, nowPlaying) => {
    const engine = fakeEngine();
    const set = { playing: vi.fn() };
    togglePlayback(engine, { ...readyTrack, ...state }, set);
    expect(engine.calls).toEqual(calls);
    expect(set.playing).toHaveBeenCalledWith(nowPlaying);
  });
});

describe('progress range', () => {
  it.each([
    ['no region', null, 5, { hasRegion: false, rangeStart: 0, rangeEnd: 30, shownTime: 5 }],
    ['a region clamps the shown time', { start: 12.3, end: 20 }, 5, { hasRegion: true, rangeStart: 12.3, rangeEnd: 20, shownTime: 12.3 }],
    ['past the region end', { start: 12.3, end: 20 }, 25, { hasRegion: true, rangeStart: 12.3, rangeEnd: 20, shownTime: 20 }],
    ['an empty region counts as none', { start: 7, end: 7 }, 9, { hasRegion: false, rangeStart: 0, rangeEnd: 30, shownTime: 9 }],
  ])('%s', (_, region, currentTime, expected) => {
    expect(progressRange(region, 30, currentTime)).toEqual(expected);
  });
});
