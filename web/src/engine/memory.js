// Gives an ArrayBuffer's memory back now, by moving its contents into an empty buffer. The
// page's collector would free it only at its next run, and while a long track is held that
// comes late: its allowance grows with the memory in use (a decoded hour is 1.4 GB).
export function discard(data) {
  if (!data || data.detached || typeof data.transfer !== 'function') return;
  try {
    data.transfer(0);
  } catch {
    // a buffer that cannot be detached waits for the collector
  }
}

export function discardTrack(buffer) {
  for (let c = 0; c < buffer.numberOfChannels; c++) discard(buffer.getChannelData(c).buffer);
}
