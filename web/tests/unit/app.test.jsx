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

// jsdom lays nothing out: the canvas is 800 x 150 px at the left edge, the scrollbar's track
// 400 px wide.
function layout() {
  const real = Element.prototype.getBoundingClientRect;
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function box() {
    if (this.classList.contains('waveform-canvas')) return { left: 0, top: 0, right: 800, bottom: 150, width: 800, height: 150 };
    if (this.classList.contains('custom-scrollbar-track')) return { left: 0, top: 0, right: 400, bottom: 12, width: 400, height: 12 };
    return real.call(this);
  });
}

const peaks = (v) => new Array(2000).fill(v);
const labels = () => [...document.querySelectorAll('.progress-labels span')].map((s) => s.textContent);
const durationLabel = () => labels()[2];
const keyDisplay = () => document.querySelector('.tool-cards-row .display-6').textContent;
const playButton = () => screen.getByLabelText('Play/Pause');
const shownIcon = () => (document.querySelector('.bi-pause-fill') ? 'pause' : 'play');
const zoomDisplay = () => document.querySelector('.zoom-display').textContent;
const thumb = () => document.querySelector('.custom-scrollbar-thumb');
const canvas = () => document.querySelector('.waveform-canvas');
const [zoomOutButton, zoomInButton] = [0, 1].map((i) => () => document.querySelectorAll('.zoom-btn')[i]);
function shownScreen() {
  if (document.querySelector('.drop-zone')) return 'drop zone';
  if (document.querySelector('.quick-guide')) return 'guide';
  return `player: ${screen.getByRole('heading', { level: 4 }).textContent}`;
}
// A mouse gesture on the canvas: [kind, x] steps, kind one of down, move, up, leave.
function mouse(...steps) {
  const kinds = { down: 'mouseDown', move: 'mouseMove', up: 'mouseUp', leave: 'mouseLeave' };
  for (const [kind, x] of steps) fireEvent[kinds[kind]](canvas(), { clientX: x });
}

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
    layout();
    await act(async () => shell.drop(['/tail.wav']));
    await act(async () => engine.loads[0].resolve(100));
    await wait(20);
    if (loop) fireEvent.click(screen.getByTitle('Toggle Loop Selection'));
    mouse(['down', 760], ['move', 800], ['up', 800]);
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

// A page with one track open and ready: 100 s long, its waveform and key known.
const readyShell = () => ({
  'plugin:event|listen': () => 1,
  get_waveform: () => peaks(0.5),
  analyze_track: () => 'C major',
});
async function openTrack(path = '/music/one.wav', duration = 100) {
  const engine = FakeEngine.instances[0];
  await act(async () => shell.drop([path]));
  await act(async () => engine.loads.at(-1).resolve(duration));
  await flush();
  return engine;
}

describe('sound controls reach the engine', () => {
  // After any change, all four settings go out in this order; the defaults are 1, 0, 1, 0/0/0.
  const push = (changed) =>
    Object.entries({ setTempo: [1], setPitch: [0], setVolume: [1], setEQ: [0, 0, 0], ...changed }).map(([k, v]) => [k, ...v]);

  it.each([
    ['SPEED', '0.5', { setTempo: [0.5] }, 'x0.50'],
    ['PITCH', '12', { setPitch: [12] }, '+12 st'],
    ['Volume', '0.35', { setVolume: [0.35] }, null],
    ['LOW', '-15', { setEQ: [-15, 0, 0] }, 'LOW (-15 dB)'],
    ['MID', '4', { setEQ: [0, 4, 0] }, 'MID (4 dB)'],
    ['HIGH', '15', { setEQ: [0, 0, 15] }, 'HIGH (15 dB)'],
  ])('%s set to %s goes out with the others; a double-click sends the default', async (label, value, changed, text) => {
    await mountApp(readyShell());
    const engine = await openTrack();
    engine.calls.length = 0;
    fireEvent.change(screen.getByLabelText(label), { target: { value } });
    await flush();
    expect(engine.calls).toEqual(push(changed));
    if (text) expect(screen.getByText(text)).toBeTruthy();
    engine.calls.length = 0;
    fireEvent.doubleClick(screen.getByLabelText(label));
    await flush();
    expect(engine.calls).toEqual(push({}));
  });
});

describe('screens', () => {
  const actions = {
    help: () => fireEvent.click(screen.getByText('HELP')),
    back: () => fireEvent.click(screen.getByText('BACK TO PLAYER')),
    close: () => fireEvent.click(screen.getByText('CLOSE')),
    drop: () => shell.drop(['/music/next.wav']),
  };
  it.each([
    ['HELP, BACK TO PLAYER', ['help', 'back'], 'player: one.wav'],
    ['CLOSE on the player', ['close'], 'drop zone'],
    ['CLOSE on the guide', ['help', 'close'], 'drop zone'],
    ['CLOSE on the guide, then a new track', ['help', 'close', 'drop'], 'player: next.wav'],
    ['a new track while the guide shows', ['help', 'drop'], 'guide'],
    ['a new track while the guide shows, then BACK TO PLAYER', ['help', 'drop', 'back'], 'player: next.wav'],
  ])('%s', async (_, steps, expected) => {
    await mountApp(readyShell());
    await openTrack();
    for (const step of steps) {
      await act(async () => actions[step]());
      await flush();
    }
    expect(shownScreen()).toBe(expected);
  });
});

describe('a new track starts from its defaults; the sound settings stay', () => {
  // Track A (100 s): the sound settings are changed, a drag selects 20 s to 40 s (and starts
  // playback), the view is zoomed in and scrolled, the engine has reported 30 s. Then track B
  // (50 s) loads; its waveform call is still out.
  const changedSettings = { SPEED: '1.25', PITCH: '-3', Volume: '0.4', LOW: '5', MID: '-6', HIGH: '2' };
  const settings = () => [
    ...Object.keys(changedSettings).map((label) => screen.getByLabelText(label).value),
    screen.getByTitle('Toggle Loop Selection').className.includes('active'),
  ];
  async function replaceBusyTrack() {
    const waveforms = {};
    await mountApp({
      ...readyShell(),
      get_waveform: ({ path }) => (path === '/b.wav' ? (waveforms[path] = deferred()).promise : peaks(0.5)),
    });
    layout();
    const engine = await openTrack('/a.wav', 100);
    for (const [label, value] of Object.entries(changedSettings)) {
      fireEvent.change(screen.getByLabelText(label), { target: { value } });
    }
    fireEvent.click(screen.getByTitle('Toggle Loop Selection'));
    mouse(['down', 160], ['move', 240], ['up', 320]);
    for (let i = 0; i < 3; i++) fireEvent.click(zoomInButton());
    fireEvent.wheel(document.querySelector('.card-body'), { deltaY: 400 });
    await act(async () => engine.onTimeUpdate(30));
    await wait(150); // the key
    expect([labels(), shownIcon(), zoomDisplay(), keyDisplay()]).toEqual([['0:20', '0:30', '0:40'], 'pause', '173%', 'C major']);
    expect(parseFloat(thumb().style.left)).toBeGreaterThan(20);
    await act(async () => shell.drop(['/b.wav']));
    await act(async () => engine.loads.at(-1).resolve(50));
    await flush();
    return { engine, waveforms };
  }

  it.each([
    ['the selection goes: the progress range is the whole new track', () => [labels()[0], labels()[2]], ['0:00', '0:50']],
    ['the position goes back to 0:00', () => labels()[1], '0:00'],
    ['playback stops', () => shownIcon(), 'play'],
    ['the key goes back to "-"', () => keyDisplay(), '-'],
    ['the zoom goes back to 100 %', () => zoomDisplay(), '100%'],
    [
      'the view goes back to the start of the track',
      async ({ waveforms }) => {
        await act(async () => waveforms['/b.wav'].resolve(peaks(0.4)));
        fireEvent.click(zoomInButton());
        return thumb().style.left;
      },
      '0%',
    ],
    ['speed, pitch, volume, equaliser and LOOP stay', () => settings(), [...Object.values(changedSettings), true]],
  ])('%s', async (_, read, expected) => {
    const loaded = await replaceBusyTrack();
    expect(await read(loaded)).toEqual(expected);
    // the engine was paused before the new track went to it
    expect(loaded.engine.calls.slice(-2)).toEqual([['pause'], ['loadAudio', 'asset://localhost/%2Fb.wav']]);
  });
});

describe("an older track's key never shows", () => {
  // The older track's waveform comes at once; the newer one comes in during the older one's 100 ms
  // wait or while its key call is out, and that call then answers or fails. The 100 ms timer runs
  // on fake time. (The paths are this family's own: a sequence of an earlier test's page may
  // still call the shell.)
  afterEach(() => vi.useRealTimers());
  const tick = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));

  it.each([
    ['a newer track comes during the wait before the key call', 30, null, ['/newer.wav']],
    ['a newer track comes while the key call is out, which answers', 150, 'resolve', ['/older.wav', '/newer.wav']],
    ['a newer track comes while the key call is out, which fails', 150, 'reject', ['/older.wav', '/newer.wav']],
  ])('%s', async (_, dropAfter, answer, keyCalls) => {
    const keys = {};
    const waveforms = {};
    await mountApp({
      'plugin:event|listen': () => 1,
      get_waveform: ({ path }) => (path === '/older.wav' ? peaks(0.5) : (waveforms[path] = deferred()).promise),
      analyze_track: ({ path }) => (keys[path] = deferred()).promise,
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await act(async () => shell.drop(['/older.wav']));
    await tick(0);
    expect(keyDisplay()).toBe('Analyzing...');
    await tick(dropAfter);
    await act(async () => shell.drop(['/newer.wav']));
    await tick(0);
    expect(keyDisplay()).toBe('-');
    await tick(150);
    if (answer === 'resolve') await act(async () => keys['/older.wav'].resolve('E minor'));
    if (answer === 'reject') await act(async () => keys['/older.wav'].reject('Analysis failed: Thread panicked'));
    await tick(0);
    expect(keyDisplay()).toBe('-');
    await act(async () => waveforms['/newer.wav'].resolve(peaks(0.5)));
    await tick(150);
    expect(keyDisplay()).toBe('Analyzing...');
    await act(async () => keys['/newer.wav'].resolve('G major'));
    expect(keyDisplay()).toBe('G major');
    const ours = shell.callsOf('analyze_track').map((c) => c.args.path).filter((p) => p.endsWith('er.wav'));
    expect(ours).toEqual(keyCalls);
    expect(errors).not.toHaveBeenCalled();
  });
});

describe('the region-end rule follows the latest selection and LOOP', () => {
  // Playing from 0 s without a selection; a drag from 40 s back to 20 s (released or not), or a
  // drag that starts playback with LOOP switched on afterwards; then the engine reports 41 s.
  it.each([
    ['LOOP on, during a drag while playing: back to the start of the new selection', 'drag', [['seek', 20]], 'pause'],
    ['LOOP off, during a drag while playing: stops at its end', 'drag', [['pause'], ['seek', 40]], 'play'],
    ['LOOP on, a drag released while playing', 'release', [['seek', 20], ['seek', 20]], 'pause'],
    ['LOOP off, a drag released while playing', 'release', [['seek', 20], ['pause'], ['seek', 40]], 'play'],
    ['LOOP switched on while a selection plays', 'loop later', [['seek', 20]], 'pause'],
  ])('%s', async (name, how, calls, icon) => {
    const loop = name.startsWith('LOOP on');
    await mountApp(readyShell());
    layout();
    const engine = await openTrack();
    if (loop) fireEvent.click(screen.getByTitle('Toggle Loop Selection'));
    if (how === 'loop later') {
      mouse(['down', 320], ['move', 240], ['up', 160]); // selects and starts playback
      await flush();
      fireEvent.click(screen.getByTitle('Toggle Loop Selection'));
    } else {
      fireEvent.click(playButton());
      await flush();
      expect(engine.calls.at(-1)).toEqual(['play']);
      engine.calls.length = 0;
      mouse(['down', 320], ['move', 240], ['move', 160], ...(how === 'release' ? [['up', 160]] : []));
    }
    await flush();
    if (how === 'loop later') engine.calls.length = 0;
    await act(async () => engine.onTimeUpdate(41));
    expect(engine.calls).toEqual(calls);
    expect(shownIcon()).toBe(icon);
    expect(labels()).toEqual(['0:20', '0:40', '0:40']);
    if (icon === 'play' && how === 'release') {
      // stopped at the selection's end: Play starts it again from its start
      engine.calls.length = 0;
      fireEvent.click(playButton());
      expect(engine.calls).toEqual([['seek', 20], ['play']]);
    }
  });
});

describe('mouse on the waveform', () => {
  // A paused, ready 100 s track on an 800 px canvas: 8 px per second at zoom 1.
  it.each([
    ['a press and release in one place seeks there and clears the selection', [['down', 400], ['up', 400]], [['seek', 50]], ['0:00', '0:50', '1:40'], 'play'],
    ['a release within 0.05 s of the press is a click', [['down', 400], ['up', 400.3]], [['seek', 50.0375]], ['0:00', '0:50', '1:40'], 'play'],
    ['a drag selects, seeks to its start and plays', [['down', 160], ['move', 240], ['up', 320]], [['seek', 20], ['play']], ['0:20', '0:20', '0:40'], 'pause'],
    ['a drag from right to left selects the same', [['down', 320], ['move', 240], ['up', 160]], [['seek', 20], ['play']], ['0:20', '0:20', '0:40'], 'pause'],
    ['a drag that leaves the canvas ends where it left', [['down', 160], ['leave', 320], ['move', 600], ['up', 700]], [['seek', 20], ['play']], ['0:20', '0:20', '0:40'], 'pause'],
  ])('%s', async (_, steps, calls, shown, icon) => {
    await mountApp(readyShell());
    layout();
    const engine = await openTrack();
    mouse(['down', 600], ['move', 700], ['up', 700]); // an earlier selection, 75 s to 87.5 s
    fireEvent.click(playButton()); // pause again
    await flush();
    engine.calls.length = 0;
    mouse(...steps);
    await flush();
    expect(engine.calls).toEqual(calls);
    expect(labels()).toEqual(shown);
    expect(shownIcon()).toBe(icon);
  });

  it('zoomed in and scrolled, a click seeks to the time under the pointer', async () => {
    await mountApp(readyShell());
    layout();
    const engine = await openTrack();
    const body = document.querySelector('.card-body');
    fireEvent.wheel(body, { deltaY: -1000, ctrlKey: true }); // zoom 2: the track is 1600 px wide
    fireEvent.wheel(body, { deltaY: 500 }); // a quarter of the track lies left of the view
    expect([zoomDisplay(), thumb().style.left]).toEqual(['200%', '25%']);
    engine.calls.length = 0;
    mouse(['down', 200], ['up', 200]);
    expect(engine.calls).toEqual([['seek', 37.5]]);
  });

  it('a drag on a track that is not ready selects but does not play', async () => {
    await mountApp({ ...readyShell(), get_waveform: () => new Promise(() => {}) });
    layout();
    const engine = await openTrack();
    engine.calls.length = 0;
    mouse(['down', 160], ['move', 240], ['up', 320]);
    await flush();
    expect(engine.calls).toEqual([['seek', 20]]);
    expect(shownIcon()).toBe('play');
  });
});

describe('zoom and scroll', () => {
  const body = () => document.querySelector('.card-body');
  // [steps, zoom display, thumb left and width in % of the track (null: no scrollbar)]
  it.each([
    ['three presses of plus', [['plus', 3]], '173%', [0, 57.87]],
    ['plus, then minus back to 100 %', [['plus', 1], ['minus', 1]], '100%', null],
    ['scrolled to the right end, then minus: the view stays inside the track', [['plus', 4], ['wheel', 5000], ['minus', 1]], '173%', [42.13, 57.87]],
    ['ctrl + wheel up and down', [['ctrl', -1000], ['ctrl', 300]], '140%', [0, 71.43]],
    ['the wheel scrolls a thousandth of the view per unit', [['ctrl', -1000], ['wheel', 300]], '200%', [15, 50]],
    ['the wheel cannot scroll past the start', [['ctrl', -1000], ['wheel', -300]], '200%', [0, 50]],
  ])('%s', async (_, steps, zoom, thumbBox) => {
    await mountApp(readyShell());
    await openTrack();
    for (const [kind, arg] of steps) {
      if (kind === 'plus' || kind === 'minus') {
        for (let i = 0; i < arg; i++) fireEvent.click(kind === 'plus' ? zoomInButton() : zoomOutButton());
      } else {
        fireEvent.wheel(body(), { deltaY: arg, ctrlKey: kind === 'ctrl' });
      }
    }
    expect(zoomDisplay()).toBe(zoom);
    const shown = thumb() && [parseFloat(thumb().style.left), parseFloat(thumb().style.width)];
    if (thumbBox === null) expect(shown).toBeNull();
    else thumbBox.forEach((v, i) => expect(shown[i]).toBeCloseTo(v, 1));
  });

  it('a thumb drag scrolls by the pointer movement and ends on mouse-up', async () => {
    await mountApp(readyShell());
    layout();
    await openTrack();
    fireEvent.click(zoomInButton());
    fireEvent.click(zoomInButton()); // zoom 1.44: scroll 0 to 0.31
    const left = () => parseFloat(thumb().style.left);
    fireEvent.mouseDown(document.querySelector('.custom-scrollbar-track'), { clientX: 300 });
    fireEvent.mouseMove(document, { clientX: 340 });
    expect(left()).toBe(0); // a press on the track beside the thumb does nothing
    fireEvent.mouseDown(thumb(), { clientX: 10 });
    fireEvent.mouseMove(document, { clientX: 50 }); // 40 px of a 400 px track
    expect(left()).toBeCloseTo(10);
    fireEvent.mouseMove(document.body, { clientX: 1000 }); // anywhere in the document, clamped
    expect(left()).toBeCloseTo(30.56, 1);
    fireEvent.mouseMove(document, { clientX: 30 });
    expect(left()).toBeCloseTo(5);
    fireEvent.mouseUp(document, { clientX: 30 });
    fireEvent.mouseMove(document, { clientX: 200 });
    expect(left()).toBeCloseTo(5);
  });
});

describe('a track the web view cannot decode', () => {
  it('shows its waveform and key, and Play stays disabled', async () => {
    await mountApp(readyShell());
    const engine = FakeEngine.instances[0];
    await act(async () => shell.drop(['/music/odd.wma']));
    await act(async () => engine.loads[0].reject(new Error('Unable to decode audio data')));
    await wait(150);
    expect(document.querySelector('.loading-overlay')).toBeNull();
    expect(keyDisplay()).toBe('C major');
    expect(playButton().disabled).toBe(true);
    expect(screen.getByLabelText('Position').disabled).toBe(true);
  });
});
