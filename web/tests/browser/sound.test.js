// What the user hears from the page: the page's own engine with real Web Audio, measured at the
// audio context's destination by the probe (audio-probe.js). Autoplay is off, so the page's
// audio context starts suspended and sounds only once Play has resumed it; each test starts
// playback with a click on Play.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium } from './chromium.js';
import { dropAndWait, hearSecond, hearSilence, isPlayingShown, openPage, playButton, progressLabels } from './session.js';
import { STEP_BASE, STEP_HZ, TEST_TONES } from './tones.js';

let browser;
let page;

beforeAll(async () => {
  browser = await launchChromium({ autoplay: false });
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await page?.close();
  page = null;
});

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
      expect((await hearSecond(page, 0)).ok).toBe(true);
    }
    await seek();
    expect((await progressLabels(page))[1]).toBe('0:04');
    if (!whilePlaying) await page.click(playButton);
    const heard = await hearSecond(page, 4);
    expect(heard.ok, JSON.stringify(heard)).toBe(true);
  });
});

describe('the end of the track', () => {
  it('after the end of the track Play starts again from its beginning', async () => {
    page = await openPage(browser);
    await dropAndWait(page, '/music/steps.wav');
    await page.fill('[aria-label="Position"]', '5');
    await page.click(playButton);
    expect((await hearSecond(page, 5)).ok).toBe(true);
    await page.waitForFunction(() => document.querySelector('[aria-label="Play/Pause"] i').className.includes('bi-play-fill'), null, {
      timeout: 5000,
    });
    expect((await progressLabels(page))[1]).toBe('0:00');
    expect((await hearSilence(page)).ok).toBe(true);
    await page.click(playButton);
    const heard = await hearSecond(page, 0);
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
    page = await openPage(browser);
    await dropAndWait(page, '/music/steps.wav');
    expect(await page.evaluate(() => window.__probe.state())).toBe('suspended');
    await page.click(playButton);
    const heard = await hearSecond(page, 0);
    expect(heard.ok, JSON.stringify(heard)).toBe(true);
    await page.waitForFunction(() => document.querySelector('.progress-labels span:nth-child(2)').textContent === '0:01');
  });
});

describe('a passage that ends at the end of the track, with LOOP on', () => {
  it('wraps to its start again and again, and nothing from outside it is heard', async () => {
    page = await openPage(browser);
    await dropAndWait(page, '/music/steps.wav');
    await page.click('[title="Toggle Loop Selection"]');
    // from 4.3 s out past the canvas's right edge: the drag ends where it leaves the canvas, at
    // the end of the 6 s track, and starts playback
    const box = await page.locator('.waveform-canvas').boundingBox();
    await page.mouse.move(box.x + (box.width * 4.3) / 6, box.y + 75);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width + 30, box.y + 75, { steps: 8 });
    await page.mouse.up();
    expect((await hearSecond(page, 4)).ok).toBe(true);
    // seconds 0 to 5 of steps.wav, in windows of 20 ms, for three passes and more; meanwhile the
    // audio context keeps running (suspending and resuming it at the wrap silences the web
    // view's output for most of a second and loses the passage's start)
    const seconds = [0, 1, 2, 3, 4, 5].map((k) => STEP_BASE + STEP_HZ * k);
    const { windows, states } = await page.evaluate(async (freqs) => {
      const context = window.__probe.tap.context;
      const changes = [];
      const note = () => changes.push(context.state);
      context.addEventListener('statechange', note);
      const judged = await window.__probe.record(6000, freqs);
      context.removeEventListener('statechange', note);
      return { windows: judged, states: changes };
    }, seconds);
    const heard = windows.filter(([rms, second]) => rms > 0.05 && second >= 0).map(([, second]) => second);
    const seen = `seconds heard: ${heard.join('')}`;
    expect(heard.filter((second) => second < 4), seen).toEqual([]);
    // every pass starts again at the passage's start, in second 4
    const wrapsTo = heard.filter((second, i) => i > 0 && second < heard[i - 1]);
    expect(wrapsTo.length, seen).toBeGreaterThanOrEqual(2);
    expect(wrapsTo.every((second) => second === 4), seen).toBe(true);
    expect(states).toEqual([]);
    expect(await isPlayingShown(page)).toBe(true);
  });
});
