// Starts Debian's Chromium headless for the browser tests.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-audio-output',
  // lets tests force a garbage collection (window.gc) to see what the page releases
  '--js-flags=--expose-gc',
];

// With autoplay off, an audio context made without a user gesture starts suspended and runs only
// once the page resumes it after one (a click).
export async function launchChromium({ autoplay = true } = {}) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'marvoquelin-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: autoplay ? [...FLAGS, '--autoplay-policy=no-user-gesture-required'] : FLAGS,
    viewport: { width: 1200, height: 900 },
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}
