// What the user hears from the page: the page's own engine with real Web Audio, measured at the
// audio context's destination by the probe (audio-probe.js).
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium } from './chromium.js';
import { drawnWaveform, dropAndWait, isPlayingShown, openPage, playButton, progressLabels } from './session.js';
import { STEP_BASE, STEP_HZ, TEST_TONES } from './tones.js';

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

// Waits until the second of steps.wav that is heard is `second` (and loud); resolves with the
// last reading.
function hearSecond(second, ms = 1500) {
  return page.evaluate(
    ([s, base, step, wait]) => window.__probe.until((h) => h.rms > 0.1 && Math.abs(h.freq - (base + step * s)) < 20, wait),
    [second, STEP_BASE, STEP_HZ, ms],
  );
}
const hearTone = (freq, ms = 1500) =>
  page.evaluate(([f, wait]) => window.__probe.until((h) => h.rms > 0.03 && Math.abs(h.freq - f) < 10, wait), [freq, ms]);
const hearSilence = (ms = 1000) => page.evaluate((wait) => window.__probe.until((h) => h.rms < 0.002, wait), ms);

describe('seeking moves what is heard', () => {
  it.each([
    ['the progress slider while playing', true, () => page.fill('[aria-label="Position"]', '4.3')],
    [
      'a click on the canvas while paused, then Play',
      false,
      async () => {
        const box = await page.locator('.waveform-canvas').boundingBox();
        await page.mouse.click(box.x + (box.width * 4.3) / 6, box.y + 75);
      },
    ],
  ])('%s', async (_, whilePlaying, seek) => {
    page = await openPage(browser);
    await dropAndWait(page, '/music/steps.wav');
    if (whilePlaying) {
      await page.click(playButton);
      expect((await hearSecond(0)).ok).toBe(true);
    }
    await seek();
    expect((await progressLabels(page))[1]).toBe('0:04');
    if (!whilePlaying) await page.click(playButton);
    const heard = await hearSecond(4);
    expect(heard.ok, JSON.stringify(heard)).toBe(true);
  });
});

describe('a new track stops the sound and plays from its start', () => {
  it.each([
    ['a track dropped while another plays', false],
    ['CLOSE while playing, then a new track', true],
  ])('%s', async (_, closeFirst) => {
    page = await openPage(browser);
    await dropAndWait(page, '/music/song.mp3');
    // three quarters into the first track, which the new one must not take over
    await page.fill('[aria-label="Position"]', '9');
    await page.click(playButton);
    expect((await hearTone(220)).ok).toBe(true);
    if (closeFirst) {
      await page.click('text=CLOSE');
      expect((await hearSilence()).ok).toBe(true);
    }
    await dropAndWait(page, '/music/steps.wav');
    expect((await hearSilence()).ok).toBe(true);
    expect(await isPlayingShown(page)).toBe(false);
    expect(await progressLabels(page)).toEqual(['0:00', '0:00', '0:06']);
    await page.click(playButton);
    const heard = await hearSecond(0);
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
    const heard = await hearSecond(0);
    expect(heard.ok, JSON.stringify(heard)).toBe(true);
  });

  it('after the end of the track Play starts again from its beginning', async () => {
    page = await openPage(browser);
    await dropAndWait(page, '/music/steps.wav');
    await page.fill('[aria-label="Position"]', '5');
    await page.click(playButton);
    expect((await hearSecond(5)).ok).toBe(true);
    await page.waitForFunction(() => document.querySelector('[aria-label="Play/Pause"] i').className.includes('bi-play-fill'), null, {
      timeout: 5000,
    });
    expect((await progressLabels(page))[1]).toBe('0:00');
    expect((await hearSilence()).ok).toBe(true);
    await page.click(playButton);
    const heard = await hearSecond(0);
    expect(heard.ok, JSON.stringify(heard)).toBe(true);
  });
});

// Change in dB of each test tone (80, 320, 1000, 3200, 12000 Hz) against the flat setting: the
// shelves give half their gain at their corner frequencies (320 and 3200 Hz), the peaking band
// (Q 0.5) its whole gain at 1000 Hz; the volume is a linear gain.
const SOUND_CASES = [
  ['LOW', '15', [14.9, 7.5, 0.2, 0, 0]],
  ['MID', '-15', [-0.6, -5.5, -15, -5.2, -0.4]],
  ['HIGH', '15', [0, 0, 0.2, 7.5, 15]],
  ['Volume', '0.5', [-6, -6, -6, -6, -6]],
];

describe('volume and equaliser', () => {
  it('each control changes the level of the tones in its band by its value, and a double-click undoes it', async () => {
    page = await openPage(browser);
    await dropAndWait(page, '/music/multitone.wav');
    await page.click(playButton);
    // the analyser holds 16384 frames: wait until they all come from after each change; then the
    // strongest of three readings, which a block delivered late (heard as a gap) cannot lower
    const levels = async () => {
      await page.waitForTimeout(450);
      return page.evaluate(async (f) => {
        const readings = [];
        for (let i = 0; i < 3; i++) {
          if (i) await new Promise((r) => setTimeout(r, 100));
          readings.push(window.__probe.levels(f));
        }
        return f.map((_, k) => Math.max(...readings.map((r) => r[k])));
      }, TEST_TONES);
    };
    expect((await page.evaluate(() => window.__probe.until((h) => h.rms > 0.13))).ok).toBe(true);
    const flat = await levels();
    for (const [control, value, expected] of SOUND_CASES) {
      await page.fill(`[aria-label="${control}"]`, value);
      const change = (await levels()).map((db, i) => Math.round((db - flat[i]) * 10) / 10);
      const off = change.map((c, i) => Math.abs(c - expected[i]));
      expect(Math.max(...off), `${control} ${value}: ${change}`).toBeLessThan(0.75);
      // a double-click on the thumb, which stays where it is (a click elsewhere would move it)
      await page.dispatchEvent(`[aria-label="${control}"]`, 'dblclick');
    }
    const back = (await levels()).map((db, i) => Math.abs(db - flat[i]));
    expect(Math.max(...back), String(back)).toBeLessThan(0.5);
  });
});

describe('a suspended audio context', () => {
  it('Play resumes it, and the track is heard', async () => {
    const strict = await launchChromium({ autoplay: false });
    try {
      page = await openPage(strict);
      await dropAndWait(page, '/music/steps.wav');
      expect(await page.evaluate(() => window.__probe.state())).toBe('suspended');
      await page.click(playButton);
      const heard = await hearSecond(0);
      expect(heard.ok, JSON.stringify(heard)).toBe(true);
      await page.waitForFunction(() => document.querySelector('.progress-labels span:nth-child(2)').textContent === '0:01');
    } finally {
      await page?.close();
      page = null;
      await strict.close();
    }
  });
});
