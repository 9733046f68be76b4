// The layout of the built page, which the native asset set embeds.
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, inject, it } from 'vitest';

const dir = inject('pageDir');
const files = () =>
  fs
    .readdirSync(dir, { recursive: true })
    .filter((f) => fs.statSync(path.join(dir, f)).isFile())
    .map((f) => `/${f.split(path.sep).join('/')}`)
    .sort();
const read = (p) => fs.readFileSync(path.join(dir, p));

describe('built page', () => {
  it('has the page shell: one module script and one style sheet, no inline script, the icon and the root', () => {
    const html = read('/index.html').toString();
    const scripts = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)];
    expect(scripts).toHaveLength(1);
    expect(scripts[0][0]).toMatch(/^<script type="module" crossorigin src="\/assets\/index-[\w-]{8}\.js"><\/script>$/);
    // an inline script would not run under the content-security policy, which allows only files
    expect(scripts[0][1]).toBe('');
    expect(html).not.toMatch(/\son[a-z]+=/i);
    const sheets = html.match(/<link rel="stylesheet"[^>]*>/g);
    expect(sheets).toEqual([expect.stringMatching(/^<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]{8}\.css">$/)]);
    expect(html.match(/<link rel="icon"[^>]*>/g)).toEqual(['<link rel="icon" type="image/png" href="/assets/img/logo_MQ.png">']);
    expect(html).toMatch(/^<!DOCTYPE html><html lang="en"><head>/);
    expect(html).toContain('<meta charset="UTF-8">');
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0">');
    expect(html.match(/<div id="root"><\/div>/g)).toHaveLength(1);
    expect(/^[\x09\x0a\x20-\x7e]*$/.test(html)).toBe(true); // plain ASCII
  });

  it('holds exactly the expected files, hashed under /assets/', () => {
    const names = files().map((f) => f.replace(/-[\w-]{8}\./, '-HASH.')).sort();
    expect(names).toEqual([
      '/assets/JetBrainsMono-Bold-HASH.ttf',
      '/assets/JetBrainsMono-Regular-HASH.ttf',
      '/assets/bootstrap-icons-HASH.woff',
      '/assets/bootstrap-icons-HASH.woff2',
      '/assets/dialog-HASH.js',
      '/assets/event-HASH.js',
      '/assets/img/favicon.ico',
      '/assets/img/logo_MQ.png',
      '/assets/index-HASH.css',
      '/assets/index-HASH.js',
      '/assets/logo_MQ-HASH.png',
      '/index.html',
      '/shell.svg',
      '/vite.svg',
    ]);
  });

  it('references the logo, the chunks and the fonts; nothing references the favicon or the SVGs', () => {
    const all = files();
    const find = (re) => all.find((f) => re.test(f));
    const bundle = read(find(/\/index-.*\.js$/)).toString();
    const css = read(find(/\.css$/)).toString();
    const logo = find(/\/assets\/logo_MQ-/);
    expect(bundle).toContain(logo);
    for (const chunk of [find(/\/dialog-/), find(/\/event-/)]) {
      expect(bundle).toContain(path.basename(chunk));
      expect(read(chunk).toString()).toMatch(/from"\.\/index-[\w-]{8}\.js"/);
    }
    for (const font of all.filter((f) => /\.(ttf|woff2?)$/.test(f))) expect(css).toContain(path.basename(font));
    const text = [bundle, css, read('/index.html').toString()].join('\n');
    for (const unreferenced of ['favicon.ico', 'shell.svg', 'vite.svg']) expect(text).not.toContain(unreferenced);
  });

  it('has the logo twice with identical bytes and a 50x50 PNG favicon', () => {
    const size = (buf) => [buf.readUInt32BE(16), buf.readUInt32BE(20)];
    const png = (buf) => buf.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    const logoPublic = read('/assets/img/logo_MQ.png');
    const logoHashed = read(files().find((f) => f.startsWith('/assets/logo_MQ-')));
    expect(logoHashed.equals(logoPublic)).toBe(true);
    expect(png(logoPublic) && size(logoPublic)).toEqual([1516, 1516]);
    expect(logoPublic[25]).toBe(6); // RGBA
    const favicon = read('/assets/img/favicon.ico');
    expect(png(favicon) && size(favicon)).toEqual([50, 50]);
  });
});
