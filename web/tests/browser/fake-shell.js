// The page's window.__SHELL__ for browser tests, installed before the page's scripts run (as the
// real shell does). Commands are answered in the page; file paths map to the served fixtures by
// their last component. Per file name (the path's last component), config may give
// `fileDelays` and `waveformDelays` (ms), `keys` and `peakShifts` (which move the file's peaks
// along, so that two tracks draw differently).
export function installFakeShell(config) {
  const calls = [];
  const callbacks = new Map();
  let nextId = 1;
  const delay = (ms) => new Promise((r) => setTimeout(r, ms));
  const nameOf = (path) => path.split(/[\\/]/).pop();
  const perFile = (table, path, fallback) => (table && nameOf(path) in table ? table[nameOf(path)] : fallback);
  const fake = { calls, listeners: [], config };
  // The peaks that get_waveform returns for a path.
  fake.peaks = (path, n = 2000) => {
    const shift = perFile(config.peakShifts, path, 0);
    return Array.from({ length: n }, (_, k) => {
      const i = k + shift;
      return 0.12 + 0.7 * Math.abs(Math.sin(i / 23)) * (0.55 + 0.45 * Math.sin(i / 157));
    });
  };
  fake.handlers = {
    'plugin:event|listen': (args) => {
      fake.listeners.push(args);
      return fake.listeners.length;
    },
    'plugin:event|unlisten': () => null,
    'plugin:dialog|open': () => (config.dialogPath === undefined ? null : config.dialogPath),
    get_waveform: async (args) => {
      await delay(perFile(config.waveformDelays, args.path, config.waveformDelay || 0));
      if (config.waveformError) throw config.waveformError;
      return fake.peaks(args.path, args.bins);
    },
    analyze_track: async (args) => {
      if (config.keyError) throw config.keyError;
      return perFile(config.keys, args.path, config.key || 'A minor');
    },
  };
  window.__SHELL__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const handler = fake.handlers[cmd];
      if (!handler) return Promise.reject(`Command ${cmd} not found`);
      return Promise.resolve().then(() => handler(args));
    },
    transformCallback(fn) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, value) {
      const fn = callbacks.get(id);
      if (fn) fn(value);
    },
    convertFileSrc(path) {
      const wait = perFile(config.fileDelays, path, 0);
      return `${location.origin}/fixtures/${encodeURIComponent(nameOf(path))}${wait ? `?delay=${wait}` : ''}`;
    },
  };
  fake.drop = (paths) => {
    for (const l of fake.listeners) {
      window.__SHELL__.runCallback(l.handler, { event: l.event, id: 1, payload: { paths, position: { x: 10, y: 10 } } });
    }
  };
  window.__fake = fake;
  if (config.noAudio) {
    delete window.AudioContext;
    delete window.webkitAudioContext;
  }
}
