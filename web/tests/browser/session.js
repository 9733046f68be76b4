// Opening the built page in Chromium with the fake shell and the audio probe, and reading what
// the player shows.
import { inject } from 'vitest';
import { installAudioProbe } from './audio-probe.js';
import { installFakeShell } from './fake-shell.js';

const baseUrl = inject('baseUrl');

// Opens the page in a new tab of `browser`; console errors are collected in page.consoleErrors.
export async function openPage(browser, config = {}) {
  const page = await browser.context.newPage();
  page.consoleErrors = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') page.consoleErrors.push(msg.text());
  });
  await page.addInitScript(installAudioProbe);
  await page.addInitScript(installFakeShell, config);
  await page.goto(`${baseUrl}/`);
  await page.waitForFunction(() => window.__fake.listeners.length > 0);
  await page.evaluate(() => document.fonts.ready);
  return page;
}

export const playButton = '[aria-label="Play/Pause"]';

// Drops a file on the window and waits until it is playable.
export async function dropAndWait(page, path) {
  await page.evaluate((p) => window.__fake.drop([p]), path);
  await page.waitForFunction(
    (name) => document.querySelector('h4')?.textContent === name && !document.querySelector('[aria-label="Play/Pause"]').disabled,
    path.split('/').pop(),
  );
}

// The three labels of the progress panel.
export function progressLabels(page) {
  return page.evaluate(() => [...document.querySelectorAll('.progress-labels span')].map((s) => s.textContent));
}

export function isPlayingShown(page) {
  return page.evaluate(() => document.querySelector('[aria-label="Play/Pause"] i').className.includes('bi-pause-fill'));
}
