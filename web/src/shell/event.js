// Native events: subscribe a handler to an event by name. Loaded on first use.
import { invoke, transformCallback, unregisterCallback } from './core.js';

// Resolves with a function that ends the subscription (unregisters the handler and sends
// unlisten). The handler receives {event, id, payload}.
export async function listen(event, handler) {
  const handlerId = transformCallback(handler);
  let eventId;
  try {
    eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: handlerId });
  } catch (err) {
    unregisterCallback(handlerId);
    throw err;
  }
  return () => unlisten(event, eventId, handlerId);
}

function unlisten(event, eventId, handlerId) {
  unregisterCallback(handlerId);
  return invoke('plugin:event|unlisten', { event, eventId });
}
