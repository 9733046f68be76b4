// The waveform's draw loop outlives whatever one frame meets: a canvas without area (the window
// at its smallest) and a frame that throws. Afterwards the bars are back.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium } from './chromium.js';
import { drawnWaveform, dropAndWait, openPage } from './session.js';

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

const song = '/music/song.mp3';
const frames = (n) =>
  page.evaluate(async (count) => {
    for (let i = 0; i < count; i++) await new Promise((r) => requestAnimationFrame(r));
  }, n);
const expectBars = async (what) => {
  const drawn = await drawnWaveform(page, song);
  expect(drawn.checked, what).toBeGreaterThan(50);
  expect(drawn.off, `${what}: ${drawn.offCount} columns off`).toEqual([]);
};

describe('the draw loop', () => {
  it('goes on through a canvas of no width and one of no height, and draws the bars again', async () => {
    page = await openPage(browser);
    await dropAndWait(page, song);
    await expectBars('before');
    for (const [property, backing] of [
      ['width', 'width'],
      ['height', 'height'],
    ]) {
      await page.evaluate((p) => (document.querySelector('.waveform-canvas').style[p] = '0px'), property);
      await frames(3);
      expect(await page.evaluate((b) => document.querySelector('.waveform-canvas')[b], backing)).toBe(0);
      await page.evaluate((p) => (document.querySelector('.waveform-canvas').style[p] = ''), property);
      await frames(2);
      await expectBars(`after a canvas of no ${property}`);
    }
    // the window at its smallest and back
    await page.setViewportSize({ width: 339, height: 25 });
    await frames(3);
    await page.setViewportSize({ width: 1200, height: 900 });
    await frames(2);
    await expectBars('after the smallest window');
    expect(page.consoleErrors).toEqual([]);
  });

  it('goes on after a frame that throws, which is logged once', async () => {
    page = await openPage(browser);
    await dropAndWait(page, song);
    await expectBars('before');
    // the next three copies of the bars bitmap throw; zooming in makes the next frame draw
    await page.evaluate(() => {
      const proto = CanvasRenderingContext2D.prototype;
      const drawImage = proto.drawImage;
      let failures = 3;
      proto.drawImage = function (...args) {
        if (failures > 0) {
          failures--;
          throw new Error('broken frame');
        }
        return drawImage.apply(this, args);
      };
    });
    await page.locator('.zoom-btn').nth(1).click();
    await frames(6);
    await expectBars('after the frames that threw');
    const logged = page.consoleErrors.filter((e) => e.startsWith('Waveform frame error:'));
    expect(logged.map((e) => e.split('\n')[0])).toEqual(['Waveform frame error: Error: broken frame']);
  });
});
