// Native dialogs. Loaded on first use.
import { invoke } from './core.js';

// Shows the open dialog; resolves with the chosen path (or paths), or null when cancelled.
export function open(options = {}) {
  return invoke('plugin:dialog|open', { options });
}
