// Exposes AudioEngine and the waveform view's drawing to the browser tests, and records the
// audio graph's connections so that tests can tell which nodes feed which.
import AudioEngine from '../../../src/engine/AudioEngine.js';
import { drawWaveformFrame } from '../../../src/waveform.js';

const links = new Map(); // node -> Set of destination nodes
const connect = AudioNode.prototype.connect;
const disconnect = AudioNode.prototype.disconnect;
AudioNode.prototype.connect = function (dest, ...rest) {
  if (!links.has(this)) links.set(this, new Set());
  links.get(this).add(dest);
  return connect.call(this, dest, ...rest);
};
AudioNode.prototype.disconnect = function (...args) {
  if (args.length === 0) links.delete(this);
  else if (links.has(this)) links.get(this).delete(args[0]);
  return disconnect.apply(this, args);
};

window.AudioEngine = AudioEngine;
window.drawWaveformFrame = drawWaveformFrame;
window.audioLinks = {
  // Nodes whose output currently goes to the given node.
  sourcesOf(dest) {
    const found = [];
    for (const [node, targets] of links) if (targets.has(dest)) found.push(node);
    return found;
  },
};
window.harnessReady = true;
