import { vi } from 'vitest';

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Stands in for AudioEngine: records calls, and each loadAudio waits for the test to settle it;
// a load notes when the engine would begin to fetch (its `ready` promise has settled).
export class FakeEngine {
  static instances = [];

  constructor() {
    FakeEngine.instances.push(this);
    this.calls = [];
    this.loads = [];
    this.onTimeUpdate = null;
    this.onEnd = null;
    this.destroyed = false;
  }

  loadAudio(url, ready) {
    this.calls.push(['loadAudio', url]);
    const d = deferred();
    const load = { url, fetching: false, ...d };
    Promise.resolve(ready).then(() => {
      load.fetching = true;
    });
    this.loads.push(load);
    return d.promise;
  }

  play() {
    this.calls.push(['play']);
  }
  pause() {
    this.calls.push(['pause']);
  }
  seek(t) {
    this.calls.push(['seek', t]);
  }
  setTempo(v) {
    this.calls.push(['setTempo', v]);
  }
  setPitch(v) {
    this.calls.push(['setPitch', v]);
  }
  setVolume(v) {
    this.calls.push(['setVolume', v]);
  }
  setEQ(...v) {
    this.calls.push(['setEQ', ...v]);
  }
  destroy() {
    this.destroyed = true;
  }
}

// A fake window.__SHELL__: each invoke is recorded and answered by the handler for its command
// (a function of the arguments); event callbacks are kept so that tests can deliver events.
export function installFakeShell(handlers = {}) {
  const shell = {
    calls: [],
    callbacks: new Map(),
    nextId: 1,
    inFlight: 0,
    maxInFlight: 0,
    handlers,
    invoke: vi.fn((cmd, args) => {
      shell.calls.push({ cmd, args, at: Date.now() });
      const handler = shell.handlers[cmd];
      if (!handler) return Promise.reject(`Command ${cmd} not found`);
      shell.inFlight++;
      shell.maxInFlight = Math.max(shell.maxInFlight, shell.inFlight);
      return Promise.resolve()
        .then(() => handler(args))
        .finally(() => {
          shell.inFlight--;
        });
    }),
    transformCallback: vi.fn((fn) => {
      const id = shell.nextId++;
      shell.callbacks.set(id, fn);
      return id;
    }),
    unregisterCallback: vi.fn((id) => shell.callbacks.delete(id)),
    runCallback(id, value) {
      const fn = shell.callbacks.get(id);
      if (fn) fn(value);
    },
    convertFileSrc: (path) => `asset://localhost/${encodeURIComponent(path)}`,
    // Delivers a file-drop event to every subscribed handler.
    drop(paths) {
      for (const call of shell.calls) {
        if (call.cmd === 'plugin:event|listen' && call.args.event === 'file-drop') {
          shell.runCallback(call.args.handler, { event: 'file-drop', id: 1, payload: { paths, position: { x: 1, y: 2 } } });
        }
      }
    },
    callsOf(cmd) {
      return shell.calls.filter((c) => c.cmd === cmd);
    },
  };
  window.__SHELL__ = shell;
  return shell;
}
