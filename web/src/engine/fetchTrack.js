import { discard } from './memory.js';

// Bytes per request. The web view moves an answer of the local-file scheme in pieces of 8 KiB,
// and one long answer costs it more per piece the longer it gets (a gigabyte took minutes);
// answers of a megabyte each, asked for one after another, keep that cost flat and let the
// page's other calls through between them.
export const PIECE_BYTES = 1024 * 1024;

// "bytes first-last/total" as numbers, or null.
function contentRange(response) {
  const match = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(response.headers.get('Content-Range') || '');
  return match ? { first: Number(match[1]), last: Number(match[2]), total: Number(match[3]) } : null;
}

// The whole body of `url` as one ArrayBuffer, read in byte ranges of `pieceBytes`. An answer
// that is not a range (an error status, or a server that sends the whole file) is taken as the
// body as it stands: its status is not looked at, as a body that is no audio fails to decode.
// Rejects when the file changes size or is cut short while it is read, and with the array's
// RangeError when the file is larger than the page can hold.
export async function fetchTrackBytes(url, pieceBytes = PIECE_BYTES) {
  const range = (first) =>
    fetch(url, { headers: { Range: `bytes=${first}-${first + pieceBytes - 1}` } });
  let response = await range(0);
  if (response.status !== 206) return response.arrayBuffer();
  const head = contentRange(response);
  if (!head || head.first !== 0) throw new Error(`the answer gives no byte range: ${url}`);

  const bytes = new Uint8Array(head.total);
  for (let at = 0; ; ) {
    const part = await response.arrayBuffer();
    const piece = contentRange(response);
    const expected = Math.min(pieceBytes, head.total - at);
    if (response.status !== 206 || !piece || piece.first !== at || piece.total !== head.total ||
        part.byteLength !== expected) {
      discard(part);
      throw new Error(`the file changed while it was read: ${url}`);
    }
    bytes.set(new Uint8Array(part), at);
    discard(part);
    at += expected;
    if (at >= head.total) break;
    response = await range(at);
  }
  return bytes.buffer;
}
