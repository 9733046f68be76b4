import { useSyncExternalStore } from 'react';

// The page's currentTime: the playback position as last reported by the engine or set by a
// seek. It changes with every report, several times a second while the track plays, so it is
// held outside React's state: a change renders only the components that show it (the progress
// panel subscribes) and the draw loop reads it in every frame. A render of the whole page per
// report made garbage faster than this web view's collector reclaims it while a track is held.
export function createPosition(initial = 0) {
  let value = initial;
  let listeners = [];
  return {
    get: () => value,
    set: (seconds) => {
      if (Object.is(seconds, value)) return;
      value = seconds;
      for (let i = 0; i < listeners.length; i++) listeners[i]();
    },
    subscribe: (listener) => {
      listeners = [...listeners, listener];
      return () => {
        listeners = listeners.filter((l) => l !== listener);
      };
    },
  };
}

// The current value, rendering the calling component again whenever it changes.
export function usePosition(position) {
  return useSyncExternalStore(position.subscribe, position.get);
}
