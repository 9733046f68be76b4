// A new track in the page, heard and seen: it stops what plays, starts from 0:00, and of two
// overlapping loads the newer one wins.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium } from './chromium.js';
import {
  drawnWaveform,
  dropAndWait,
  hearSecond,
  hearSilence,
  hearTone,
  isPlayingShown,
  openPage,
  playButton,
  progressLabels,
} from './session.js';

let browser;
let page;

beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await page?.close();
  page = null;
});

describe('a new track', () => {
  it.each([
    ['a track dropped while another plays', false],
    ['CLOSE while playing, then a new track', true],
  ])('%s: the sound stops, and Play plays the new track from 0:00', async (_, closeFirst) => {
    page = await openPage(browser);
    await dropAndWait(page, '/music/song.mp3');
    // three quarters into the first track, which the new one must not take over
    await page.fill('[aria-label="Position"]', '9');
    await page.click(playButton);
    expect((await hearTone(page, 220)).ok).toBe(true);
    if (closeFirst) {
      await page.click('text=CLOSE');
      expect((await hearSilence(page)).ok).toBe(true);
    }
    await dropAndWait(page, '/music/steps.wav');
    expect((await hearSilence(page)).ok).toBe(true);
    expect(await isPlayingShown(page)).toBe(false);
    expect(await progressLabels(page)).toEqual(['0:00', '0:00', '0:06']);
    await page.click(playButton);
    const heard = await hearSecond(page, 0);
    expect(heard.ok, JSON.stringify(heard)).toBe(true);
  });

  it('of two overlapping loads the newer shows and plays, though the older finishes last', async () => {
    page = await openPage(browser, {
      fileDelays: { 'song.mp3': 600 },
      waveformDelays: { 'song.mp3': 600 },
      keys: { 'song.mp3': 'E minor', 'steps.wav': 'G major' },
      peakShifts: { 'steps.wav': 500 },
    });
    // the second file comes the moment the first one's player shows: after that render, before
    // its effects have run
    await page.evaluate(() => {
      const observer = new MutationObserver(() => {
        if (document.querySelector('h4')?.textContent !== 'song.mp3') return;
        observer.disconnect();
        window.__fake.drop(['/music/steps.wav']);
      });
      observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      window.__fake.drop(['/music/song.mp3']);
    });
    await page.waitForFunction(
      () => document.querySelector('h4')?.textContent === 'steps.wav' && !document.querySelector('[aria-label="Play/Pause"]').disabled,
    );
    // both loads ran their analysis: the older one started before the newer one came in
    expect(await page.evaluate(() => window.__fake.calls.filter((c) => c.cmd === 'get_waveform').map((c) => c.args.path))).toEqual([
      '/music/song.mp3',
      '/music/steps.wav',
    ]);
    // the older load's file has been fetched and its waveform call has answered; give its decode
    // and its analysis time to come in
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.includes('song.mp3')));
    await page.waitForTimeout(700);
    expect(await progressLabels(page)).toEqual(['0:00', '0:00', '0:06']);
    expect(await page.textContent('.tool-cards-row .display-6')).toBe('G major');
    const drawn = await drawnWaveform(page, '/music/steps.wav');
    expect(drawn.checked).toBeGreaterThan(500);
    expect(drawn.offCount).toBe(0);
    await page.click(playButton);
    const heard = await hearSecond(page, 0);
    expect(heard.ok, JSON.stringify(heard)).toBe(true);
  });
});
