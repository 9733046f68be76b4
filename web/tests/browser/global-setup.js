// Builds the page and the engine harness, generates the audio fixtures (sox, ffmpeg and tones.js) and
// serves all three on 127.0.0.1 for the browser tests.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { makeTones } from './tones.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = path.resolve(here, '../..');

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.ico': 'image/png',
  '.svg': 'image/svg+xml',
  '.ttf': 'font/ttf',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.wav': 'audio/wav',
  '.mp3': 'audio/mpeg',
};

function makeFixtures(dir) {
  makeTones(dir);
  const sox = (...args) => execFileSync('sox', ['-n', ...args], { stdio: 'pipe' });
  sox('-r', '44100', '-c', '2', path.join(dir, 'tone440.wav'), 'synth', '3', 'sine', '440', 'vol', '0.5');
  sox('-r', '44100', '-c', '2', path.join(dir, 'tone2s.wav'), 'synth', '2', 'sine', '330', 'vol', '0.5');
  sox('-r', '44100', '-c', '1', path.join(dir, 'mono.wav'), 'synth', '2', 'sine', '440', 'vol', '0.5');
  sox('-r', '44100', '-c', '6', path.join(dir, 'six.wav'), 'synth', '2',
    'sine', '440', 'sine', '660', 'sine', '1000', 'sine', '1000', 'sine', '1000', 'sine', '1000', 'vol', '0.3');
  sox('-r', '44100', '-c', '2', path.join(dir, 'short.wav'), 'synth', '0.2', 'sine', '440', 'vol', '0.5');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'sine=f=220:d=12', '-ac', '2',
    '-b:a', '128k', path.join(dir, 'song.mp3')]);
  fs.writeFileSync(path.join(dir, 'notaudio.txt'), 'this is not audio\n');
}

function serveFile(res, file) {
  fs.readFile(file, (err, data) => {
    if (err) {
      res.writeHead(404, { 'Access-Control-Allow-Origin': '*' });
      res.end();
      return;
    }
    const type = TYPES[path.extname(file)] || 'application/octet-stream';
    res.writeHead(200, { 'Content-Type': type, 'Access-Control-Allow-Origin': '*' });
    res.end(data);
  });
}

function inside(root, rel) {
  const file = path.join(root, rel);
  return file.startsWith(root + path.sep) || file === root ? file : null;
}

export default async function setup({ provide }) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'marvoquelin-web-'));
  const pageDir = path.join(tmp, 'page');
  const harnessDir = path.join(tmp, 'engine');
  const fixtureDir = path.join(tmp, 'fixtures');
  fs.mkdirSync(fixtureDir);
  makeFixtures(fixtureDir);

  // Vitest sets NODE_ENV to "test", which would make Vite bundle React's development build; the
  // tests run the page as it ships.
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build({
      root: webDir,
      configFile: path.join(webDir, 'vite.config.js'),
      logLevel: 'warn',
      build: { outDir: pageDir, emptyOutDir: true },
    });
    await build({
      root: path.join(here, 'harness'),
      configFile: false,
      base: '/engine/',
      logLevel: 'warn',
      build: { outDir: harnessDir, emptyOutDir: true, modulePreload: false },
    });
  } finally {
    process.env.NODE_ENV = nodeEnv;
  }

  // /fixtures/NAME[?delay=ms] serves a fixture (after the delay); /engine/ the harness; anything
  // else the built page, with index.html for unknown paths.
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const pathname = decodeURIComponent(url.pathname);
    if (pathname.startsWith('/fixtures/')) {
      const file = inside(fixtureDir, pathname.slice('/fixtures/'.length));
      const delay = Number(url.searchParams.get('delay') || 0);
      setTimeout(() => (file ? serveFile(res, file) : (res.writeHead(403), res.end())), delay);
      return;
    }
    if (pathname.startsWith('/engine/')) {
      const file = inside(harnessDir, pathname.slice('/engine/'.length) || 'index.html');
      serveFile(res, file || path.join(harnessDir, 'index.html'));
      return;
    }
    let file = inside(pageDir, pathname.slice(1) || 'index.html');
    if (!file || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(pageDir, 'index.html');
    serveFile(res, file);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  provide('baseUrl', `http://127.0.0.1:${server.address().port}`);
  provide('pageDir', pageDir);

  return async () => {
    await new Promise((resolve) => server.close(resolve));
    fs.rmSync(tmp, { recursive: true, force: true });
  };
}
