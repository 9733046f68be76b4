import { StrictMode } from 'react';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, FakeEngine, installFakeShell } from './fakes.js';

vi.mock('../../src/engine/AudioEngine.js', async () => ({ default: (await import('./fakes.js')).FakeEngine }));

const { default: App, AUDIO_START_LIMIT_MS, displayName } = await import('../../src/App.jsx');
// Load the lazily imported shell modules once, so that later imports resolve at once.
await import('../../src/shell/event.js');
await import('../../src/shell/dialog.js');

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
const wait = (ms) => act(() => new Promise((r) => setTimeout(r, ms)));

// Bars are drawn with fillRect at zoom 1: a peak v gives a bar of height v x 150. Each canvas
// records the bars drawn on it; drawImage copies another canvas's bars.
let drawnBars = new WeakMap();
function recordCanvas() {
  drawnBars = new WeakMap();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function () {
    const canvas = this;
    const bars = () => {
      if (!drawnBars.has(canvas)) drawnBars.set(canvas, []);
      return drawnBars.get(canvas);
    };
    return {
      setTransform() {},
      clearRect() {
        drawnBars.set(canvas, []);
      },
      createLinearGradient: () => ({ addColorStop() {} }),
      fillRect(x, y, w, h) {
        if (y > 0) bars().push(h);
      },
      drawImage(source) {
        bars().push(...(drawnBars.get(source) || []));
      },
      beginPath() {},
      roundRect() {},
      fill() {},
      fillText() {},
    };
  });
  vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, width: 800, height: 150 });
}
const barHeights = () => drawnBars.get(document.querySelector('.waveform-canvas')) || [];

const peaks = (v) => new Array(2000).fill(v);
const durationLabel = () => document.querySelectorAll('.progress-labels span')[2].textContent;
const keyDisplay = () => document.querySelector('.tool-cards-row .display-6').textContent;
const playButton = () => screen.getByLabelText('Play/Pause');

let shell;
let errors;
beforeEach(() => {
  FakeEngine.instances = [];
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__SHELL__;
});

async function mountApp(handlers, element = <App />) {
  shell = installFakeShell(handlers);
  const view = render(element);
  await waitFor(() => expect(shell.callsOf('plugin:event|listen').length).toBeGreaterThan(0));
  await flush();
  return view;
}

describe('display name', () => {
  it.each([
    ['/home/me/Music/song.mp3', 'song.mp3'],
    ['C:\\Music\\take 2.wav', 'take 2.wav'],
    ['/mixed/dir\\inner.flac', 'inner.flac'],
    ['/home/me/Music/', '/home/me/Music/'],
    ['C:\\Music\\', 'C:\\Music\\'],
    ['plain.ogg', 'plain.ogg'],
  ])('%s shows %s', (path, name) => {
    expect(displayName(path)).toBe(name);
  });
});

describe('mount and file drop', () => {
  it('subscribes to file-drop, loads the first dropped path and unsubscribes on unmount', async () => {
    const view = await mountApp({
      'plugin:event|listen': () => 42,
      'plugin:event|unlisten': () => null,
      get_waveform: () => new Promise(() => {}),
    });
    const [listen] = shell.callsOf('plugin:event|listen');
    expect(listen.args).toEqual({ event: 'file-drop', target: { kind: 'Any' }, handler: 1 });
    const engine = FakeEngine.instances[0];
    // the parameter push sends the defaults once at mount
    expect(engine.calls).toEqual([['setTempo', 1], ['setPitch', 0], ['setVolume', 1], ['setEQ', 0, 0, 0]]);

    await act(async () => shell.drop(['/music/first.mp3', '/music/second.mp3']));
    await flush();
    expect(screen.getByRole('heading', { level: 4 }).textContent).toBe('first.mp3');
    expect(engine.loads.map((l) => l.url)).toEqual(['asset://localhost/%2Fmusic%2Ffirst.mp3']);
    expect(shell.callsOf('get_waveform').map((c) => c.args)).toEqual([{ path: '/music/first.mp3', bins: 2000 }]);

    await act(async () => shell.drop([]));
    expect(engine.loads).toHaveLength(1);

    view.unmount();
    await flush();
    expect(shell.callsOf('plugin:event|unlisten').map((c) => c.args)).toEqual([{ event: 'file-drop', eventId: 42 }]);
    expect(shell.unregisterCallback).toHaveBeenCalledWith(1);
    expect(engine.destroyed).toBe(true);
  });

  it('in strict mode one live subscription and one live engine remain', async () => {
    await mountApp(
      {
        'plugin:event|listen': () => 7,
        'plugin:event|unlisten': () => null,
        get_waveform: () => new Promise(() => {}),
      },
      <StrictMode>
        <App />
      </StrictMode>,
    );
    await act(async () => shell.drop(['/a.wav']));
    await flush();
    const live = FakeEngine.instances.filter((e) => !e.destroyed);
    expect(live).toHaveLength(1);
    expect(live[0].loads).toHaveLength(1);
    expect(shell.callsOf('get_waveform')).toHaveLength(1);
  });
});

describe('loading', () => {
  const twoLoads = async () => {
    const waveforms = {};
    const keys = {};
    await mountApp({
      'plugin:event|listen': () => 1,
      get_waveform: ({ path }) => (waveforms[path] = deferred()).promise,
      analyze_track: ({ path }) => (keys[path] = deferred()).promise,
    });
    const engine = FakeEngine.instances[0];
    recordCanvas();
    await act(async () => shell.drop(['/a.wav']));
    await flush();
    await act(async () => shell.drop(['/b.wav']));
    await flush();
    return { engine, waveforms, keys };
  };

  // Every order in which the two decodes and the two waveform calls can finish.
  const orders = [
    ['audio A, audio B, waveform A, waveform B', ['aA', 'aB', 'wA', 'wB']],
    ['audio B, audio A, waveform B, waveform A', ['aB', 'aA', 'wB', 'wA']],
    ['waveform B, audio B, waveform A, audio A', ['wB', 'aB', 'wA', 'aA']],
    ['waveform A, audio A, audio B, waveform B', ['wA', 'aA', 'aB', 'wB']],
    ['audio A, waveform B, audio B, waveform A', ['aA', 'wB', 'aB', 'wA']],
  ];
  it.each(orders)('overlapping loads end with the newest track (%s)', async (_, order) => {
    const { engine, waveforms, keys } = await twoLoads();
    const [loadA, loadB] = engine.loads;
    for (const step of order) {
      await act(async () => {
        if (step === 'aA') loadA.resolve(61);
        if (step === 'aB') loadB.resolve(125);
        if (step === 'wA') waveforms['/a.wav'].resolve(peaks(0.2));
        if (step === 'wB') waveforms['/b.wav'].resolve(peaks(0.8));
      });
      await flush();
    }
    await wait(150);
    // the older load's sequence ends at its first check: it never asks for the key
    expect(Object.keys(keys)).toEqual(['/b.wav']);
    await act(async () => keys['/b.wav'].resolve('A minor'));
    await flush();
    expect(durationLabel()).toBe('2:05');
    expect(keyDisplay()).toBe('A minor');
    expect(document.querySelector('.loading-overlay')).toBeNull();
    expect(playButton().disabled).toBe(false);
    await wait(40);
    expect(barHeights().length).toBe(2000);
    expect(new Set(barHeights())).toEqual(new Set([0.8 * 150]));
    expect(engine.loads.map((l) => l.url)).toEqual(['asset://localhost/%2Fa.wav', 'asset://localhost/%2Fb.wav']);
    expect(errors).not.toHaveBeenCalled();
  });

  it('runs waveform, then the key 100 ms after it settled, never both at once', async () => {
    let waveformSettled = 0;
    await mountApp({
      'plugin:event|listen': () => 1,
      get_waveform: () =>
        new Promise((resolve) => setTimeout(() => resolve(peaks(0.5)), 30)).finally(() => {
          waveformSettled = Date.now();
        }),
      analyze_track: () => 'F# major',
    });
    await act(async () => shell.drop(['/x.mp3']));
    await wait(60);
    expect(keyDisplay()).toBe('Analyzing...');
    await wait(120);
    expect(keyDisplay()).toBe('F# major');
    const [key] = shell.callsOf('analyze_track');
    expect(key.args).toEqual({ path: '/x.mp3' });
    expect(key.at - waveformSettled).toBeGreaterThanOrEqual(95);
    expect(shell.maxInFlight).toBe(1);
  });

  // The whole file crossing to the page would hold up the answers of the analysis calls.
  it.each([
    ['when the key is shown', 'answers', 150],
    ['1.5 s after the load began when the calls take longer', 'hangs', AUDIO_START_LIMIT_MS - 150],
  ])('lets the engine fetch the track %s', async (_, calls, lastWait) => {
    const waveform = deferred();
    const key = deferred();
    await mountApp({
      'plugin:event|listen': () => 1,
      get_waveform: () => waveform.promise,
      analyze_track: () => key.promise,
    });
    const engine = FakeEngine.instances[0];
    await act(async () => shell.drop(['/x.mp3']));
    await flush();
    const [load] = engine.loads;
    expect(load.url).toBe('asset://localhost/%2Fx.mp3');
    expect(load.fetching).toBe(false);
    if (calls === 'answers') {
      await act(async () => waveform.resolve(peaks(0.5)));
      await wait(150);
      expect(shell.callsOf('analyze_track')).toHaveLength(1);
      expect(load.fetching).toBe(false);
      await act(async () => key.resolve('C major'));
      await flush();
      expect(keyDisplay()).toBe('C major');
      await wait(50); // the frame that shows it
    } else {
      await wait(AUDIO_START_LIMIT_MS - 300);
      expect(load.fetching).toBe(false);
      await wait(lastWait);
    }
    expect(load.fetching).toBe(true);
  });

  it('loading the open path again runs the whole sequence again; settings carry over', async () => {
    let calls = 0;
    await mountApp({
      'plugin:event|listen': () => 1,
      get_waveform: () => peaks(0.5),
      analyze_track: () => `key ${++calls}`,
    });
    const engine = FakeEngine.instances[0];
    await act(async () => shell.drop(['/same.wav']));
    await act(async () => engine.loads[0].resolve(10));
    await wait(150);
    expect(keyDisplay()).toBe('key 1');
    fireEvent.change(screen.getByLabelText('SPEED'), { target: { value: '0.75' } });
    fireEvent.click(screen.getByTitle('Toggle Loop Selection'));
    await act(async () => shell.drop(['/same.wav']));
    await flush();
    expect(keyDisplay()).toBe('Analyzing...');
    await wait(150);
    expect(keyDisplay()).toBe('key 2');
    expect(shell.callsOf('get_waveform')).toHaveLength(2);
    expect(screen.getByText('x0.75')).toBeTruthy();
    expect(screen.getByTitle('Toggle Loop Selection').className).toContain('active');
    expect(engine.calls.filter((c) => c[0] === 'setTempo').at(-1)).toEqual(['setTempo', 0.75]);
  });
});

describe('failures', () => {
  it('logs each failure with its prefix and shows "Error" for the key', async () => {
    await mountApp({
      'plugin:event|listen': () => 1,
      get_waveform: () => Promise.reject('Waveform generation failed: unsupported feature: core (codec):unsupported codec'),
      analyze_track: () => Promise.reject('Analysis failed: No default track'),
    });
    const engine = FakeEngine.instances[0];
    await act(async () => shell.drop(['/broken.xyz']));
    const decodeError = new Error('Unable to decode audio data');
    await act(async () => engine.loads[0].reject(decodeError));
    await wait(150);
    expect(errors.mock.calls).toHaveLength(3);
    expect(errors.mock.calls).toEqual(expect.arrayContaining([
      ['Audio load error:', decodeError],
      ['Waveform error:', 'Waveform generation failed: unsupported feature: core (codec):unsupported codec'],
      ['Analysis failed: No default track'],
    ]));
    expect(keyDisplay()).toBe('Error');
    expect(document.querySelector('.loading-overlay')).not.toBeNull();
    expect(playButton().disabled).toBe(true);
  });

  it('a stale load logs its audio error but drops its waveform error', async () => {
    const waveforms = [];
    await mountApp({
      'plugin:event|listen': () => 1,
      get_waveform: () => {
        const d = deferred();
        waveforms.push(d);
        return d.promise;
      },
    });
    const engine = FakeEngine.instances[0];
    await act(async () => shell.drop(['/a.wav']));
    await flush();
    await act(async () => shell.drop(['/b.wav']));
    await flush();
    await act(async () => {
      engine.loads[0].reject('gone');
      waveforms[0].reject('Thread panicked');
    });
    await flush();
    expect(errors.mock.calls).toEqual([['Audio load error:', 'gone']]);
  });
});

describe('dialog and close', () => {
  it('opens the dialog with exactly the audio filter and loads the chosen file', async () => {
    let answer = '/picked/song.flac';
    await mountApp({
      'plugin:event|listen': () => 1,
      'plugin:dialog|open': () => answer,
      get_waveform: () => new Promise(() => {}),
    });
    fireEvent.click(screen.getByText('Drop your song here'));
    await flush();
    expect(shell.callsOf('plugin:dialog|open').map((c) => c.args)).toEqual([
      {
        options: {
          multiple: false,
          filters: [{ name: 'Audio', extensions: ['mp3', 'wav', 'flac', 'ogg', 'aac', 'm4a', 'aiff', 'wma', 'alac'] }],
        },
      },
    ]);
    expect(screen.getByRole('heading', { level: 4 }).textContent).toBe('song.flac');

    fireEvent.click(screen.getByText('CLOSE'));
    await flush();
    expect(screen.getByText('Drop your song here')).toBeTruthy();
    expect(FakeEngine.instances[0].calls.at(-1)).toEqual(['pause']);

    answer = null; // cancelled: nothing happens, nothing is logged
    fireEvent.click(document.querySelector('.drop-zone'));
    await flush();
    expect(screen.getByText('Drop your song here')).toBeTruthy();
    expect(errors).not.toHaveBeenCalled();
  });

  it('logs a failing dialog and changes nothing', async () => {
    await mountApp({ 'plugin:event|listen': () => 1, 'plugin:dialog|open': () => Promise.reject('dialog broke') });
    fireEvent.click(document.querySelector('.drop-zone'));
    await flush();
    expect(errors.mock.calls).toEqual([['Failed to open file dialog', 'dialog broke']]);
    expect(screen.getByText('Drop your song here')).toBeTruthy();
  });

  it('drag events only highlight the drop zone', async () => {
    await mountApp({ 'plugin:event|listen': () => 1 });
    const zone = document.querySelector('.drop-zone');
    fireEvent.dragOver(zone);
    expect(zone.className).toBe('drop-zone p-5 text-center drag-over');
    fireEvent.dragLeave(zone);
    expect(zone.className).toBe('drop-zone p-5 text-center');
    fireEvent.dragOver(zone);
    fireEvent.drop(zone);
    expect(zone.className).toBe('drop-zone p-5 text-center');
    expect(FakeEngine.instances[0].loads).toHaveLength(0);
  });
});

describe('region at the end of the track', () => {
  // A selection from 95 % to 100 % of a 100 s track, made by a drag that starts playback; then
  // the engine's final report and its end call (the engine has paused itself in between).
  async function selectTail(loop, finalReport) {
    await mountApp({ 'plugin:event|listen': () => 1, get_waveform: () => peaks(0.5), analyze_track: () => 'C major' });
    const engine = FakeEngine.instances[0];
    recordCanvas();
    await act(async () => shell.drop(['/tail.wav']));
    await act(async () => engine.loads[0].resolve(100));
    await wait(20);
    if (loop) fireEvent.click(screen.getByTitle('Toggle Loop Selection'));
    const canvas = document.querySelector('.waveform-canvas');
    fireEvent.mouseDown(canvas, { clientX: 760 });
    fireEvent.mouseMove(canvas, { clientX: 800 });
    fireEvent.mouseUp(canvas, { clientX: 800 });
    await flush();
    expect(engine.calls.slice(-2)).toEqual([['seek', 95], ['play']]);
    expect(document.querySelector('.bi-pause-fill')).not.toBeNull();
    engine.calls.length = 0;
    await act(async () => {
      engine.onTimeUpdate(finalReport);
      engine.onEnd();
    });
    return engine;
  }

  it.each([
    ['99.9 % before the region end', 99.95, [['seek', 95], ['play']]],
    ['both in one report', 100, [['seek', 95], ['seek', 95], ['play']]],
  ])('with LOOP on wraps to the region start and keeps playing (%s)', async (_, t, calls) => {
    const engine = await selectTail(true, t);
    expect(engine.calls).toEqual(calls);
    expect(document.querySelector('.bi-pause-fill')).not.toBeNull();
  });

  it.each([
    ['99.9 % before the region end', 99.95, [['seek', 0]]],
    ['both in one report', 100, [['pause'], ['seek', 100], ['seek', 0]]],
  ])('with LOOP off ends as at the end of the track (%s)', async (_, t, calls) => {
    const engine = await selectTail(false, t);
    expect(engine.calls).toEqual(calls);
    expect(document.querySelector('.bi-play-fill')).not.toBeNull();
    // currentTime 0 shows as the start of the region's range
    expect(document.querySelectorAll('.progress-labels span')[1].textContent).toBe('1:35');
  });
});
