import { afterEach, describe, expect, it, vi } from 'vitest';
import { fetchTrackBytes } from '../../src/engine/fetchTrack.js';

// A file of `size` bytes (each byte its offset modulo 251) served as the local-file scheme
// serves it: single byte ranges answered 206 with Content-Range; `change` may alter an answer.
function serveFile(size, change = (answer) => answer) {
  const file = Uint8Array.from({ length: size }, (_, i) => i % 251);
  const ranges = [];
  const fetchFake = vi.fn(async (url, init) => {
    const header = init?.headers?.Range;
    const match = /^bytes=(\d+)-(\d+)$/.exec(header || '');
    let answer;
    if (!match) {
      answer = { status: 200, body: file, headers: {} };
    } else if (Number(match[1]) >= size) {
      answer = { status: 416, body: new Uint8Array(0), headers: { 'Content-Range': `bytes */${size}` } };
    } else {
      const first = Number(match[1]);
      const last = Math.min(Number(match[2]), size - 1);
      ranges.push([first, last]);
      answer = {
        status: 206,
        body: file.slice(first, last + 1),
        headers: { 'Content-Range': `bytes ${first}-${last}/${size}` },
      };
    }
    answer = change(answer, ranges.length);
    return new Response(answer.body, { status: answer.status, headers: answer.headers });
  });
  vi.stubGlobal('fetch', fetchFake);
  return { file, ranges, fetchFake };
}

afterEach(() => vi.unstubAllGlobals());

describe('fetchTrackBytes', () => {
  it.each([
    ['several pieces and a short last one', 2500, 1000, [[0, 999], [1000, 1999], [2000, 2499]]],
    ['exactly two pieces', 2000, 1000, [[0, 999], [1000, 1999]]],
    ['a file shorter than one piece', 10, 1000, [[0, 9]]],
  ])('reads %s in order, byte for byte', async (_, size, piece, expected) => {
    const { file, ranges } = serveFile(size);
    const bytes = new Uint8Array(await fetchTrackBytes('asset://localhost/a.wav', piece));
    expect(bytes).toEqual(file);
    expect(ranges).toEqual(expected);
  });

  it('takes an answer that is no range as the whole body, whatever its status', async () => {
    for (const status of [200, 403, 404, 413]) {
      const body = new TextEncoder().encode(`status ${status}`);
      serveFile(3000, () => ({ status, body, headers: {} }));
      const bytes = new Uint8Array(await fetchTrackBytes('asset://localhost/a.wav', 1000));
      expect(new TextDecoder().decode(bytes)).toBe(`status ${status}`);
      expect(fetch).toHaveBeenCalledTimes(1);
    }
  });

  it('gives an empty file as no bytes', async () => {
    serveFile(0);
    expect((await fetchTrackBytes('asset://localhost/empty.wav', 1000)).byteLength).toBe(0);
  });

  it.each([
    ['grows', (a, n) => (n === 2 ? { ...a, headers: { 'Content-Range': 'bytes 1000-1999/9000' } } : a)],
    ['is cut short', (a, n) => (n === 2 ? { ...a, body: a.body.slice(0, 10) } : a)],
    ['stops answering ranges', (a, n) => (n === 3 ? { status: 200, body: new Uint8Array(5), headers: {} } : a)],
    ['answers another range', (a, n) => (n === 2 ? { ...a, headers: { 'Content-Range': 'bytes 0-999/2500' } } : a)],
  ])('rejects when the file %s while it is read', async (_, change) => {
    serveFile(2500, change);
    await expect(fetchTrackBytes('asset://localhost/a.wav', 1000)).rejects.toThrow(
      'the file changed while it was read: asset://localhost/a.wav',
    );
  });

  it('rejects a range answer whose range it cannot read', async () => {
    serveFile(2500, (a) => ({ ...a, headers: {} }));
    await expect(fetchTrackBytes('asset://localhost/a.wav', 1000)).rejects.toThrow(
      'the answer gives no byte range: asset://localhost/a.wav',
    );
  });

  it('rejects a file larger than the page can hold without reading on', async () => {
    const huge = 2 ** 53;
    serveFile(10, () => ({ status: 206, body: new Uint8Array(10), headers: { 'Content-Range': `bytes 0-9/${huge}` } }));
    await expect(fetchTrackBytes('asset://localhost/huge.wav', 10)).rejects.toMatchObject({ name: 'RangeError' });
    expect(fetch).toHaveBeenCalledTimes(1);
  });
});
