import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, describe, expect, inject, it } from 'vitest';
import { launchChromium } from './chromium.js';
import { installFakeShell } from './fake-shell.js';

const baseUrl = inject('baseUrl');
const shotDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../test-results/screenshots');
let browser;
let page;
let consoleErrors;

beforeAll(async () => {
  browser = await launchChromium();
  fs.mkdirSync(shotDir, { recursive: true });
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await page?.close();
});

async function openPage(config = {}) {
  page = await browser.context.newPage();
  consoleErrors = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') consoleErrors.push(msg.text());
  });
  await page.addInitScript(installFakeShell, config);
  await page.goto(`${baseUrl}/`);
  await page.waitForFunction(() => window.__fake.listeners.length > 0);
  await page.evaluate(() => document.fonts.ready);
  return page;
}

const referenceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), 'reference');

// Takes a screenshot into test-results/ and compares it with the reference image that was
// checked by eye (MARVOQUELIN_UPDATE_REFERENCES=1 writes new references). Pixels whose colour
// differs by more than 48 in a channel may make up at most 0.5 % of the picture.
async function shot(name) {
  const image = await page.screenshot({ path: path.join(shotDir, `${name}.png`), fullPage: true });
  const reference = path.join(referenceDir, `${name}.png`);
  if (process.env.MARVOQUELIN_UPDATE_REFERENCES === '1') {
    fs.mkdirSync(referenceDir, { recursive: true });
    fs.writeFileSync(reference, image);
    return;
  }
  expect(fs.existsSync(reference), `reference image ${name}.png`).toBe(true);
  const compare = await browser.context.newPage();
  try {
    const result = await compare.evaluate(
      async ([a, b]) => {
        const load = async (data) => {
          const img = new Image();
          img.src = `data:image/png;base64,${data}`;
          await img.decode();
          const c = document.createElement('canvas');
          c.width = img.width;
          c.height = img.height;
          const ctx = c.getContext('2d');
          ctx.drawImage(img, 0, 0);
          return { w: img.width, h: img.height, d: ctx.getImageData(0, 0, img.width, img.height).data };
        };
        const [x, y] = [await load(a), await load(b)];
        if (x.w !== y.w || x.h !== y.h) return { size: [x.w, x.h, y.w, y.h], share: 1 };
        let differing = 0;
        for (let i = 0; i < x.d.length; i += 4) {
          for (let k = 0; k < 3; k++) {
            if (Math.abs(x.d[i + k] - y.d[i + k]) > 48) {
              differing++;
              break;
            }
          }
        }
        return { share: differing / (x.w * x.h) };
      },
      [image.toString('base64'), fs.readFileSync(reference).toString('base64')],
    );
    expect(result.share, `${name}: ${JSON.stringify(result)}`).toBeLessThan(0.005);
  } finally {
    await compare.close();
  }
}

async function loadSong(p) {
  await p.click('.drop-zone');
  await p.waitForSelector('.waveform-canvas');
  await p.waitForFunction(() => !document.querySelector('[aria-label="Play/Pause"]').disabled);
}

// RGBA of the canvas's backing store at CSS pixel (x, y).
function pixel(p, x, y) {
  return p.evaluate(
    ([px, py]) => {
      const c = document.querySelector('.waveform-canvas');
      const r = window.devicePixelRatio || 1;
      return Array.from(c.getContext('2d').getImageData(Math.floor(px * r), Math.floor(py * r), 1, 1).data);
    },
    [x, y],
  );
}

const near = (actual, expected, tolerance = 12) => expected.every((v, i) => Math.abs(actual[i] - v) <= tolerance);

describe('drop zone and frame', () => {
  it('shows the navigation bar, the drop zone and the footer link', async () => {
    await openPage();
    const info = await page.evaluate(() => {
      const logo = document.querySelector('nav img');
      const link = document.querySelector('footer a');
      const body = getComputedStyle(document.body);
      return {
        nav: document.querySelector('nav').className,
        logo: { src: logo.getAttribute('src'), alt: logo.alt, cls: logo.className, w: logo.naturalWidth, h: logo.height },
        name: document.querySelector('nav .fw-bold').textContent,
        zone: document.querySelector('.drop-zone').className,
        icon: document.querySelector('.drop-zone i').className,
        heading: document.querySelector('.drop-zone h3').textContent,
        hint: document.querySelector('.drop-zone p').textContent,
        link: { href: link.href, text: link.textContent, target: link.target, rel: link.rel, cls: link.className },
        userSelect: body.userSelect,
        font: body.fontFamily,
        feature: body.fontFeatureSettings,
        fontsLoaded: document.fonts.check('700 16px "JetBrains Mono"') && document.fonts.check('16px "JetBrains Mono"'),
        title: document.title,
      };
    });
    expect(info.nav).toBe('navbar navbar-expand-lg navbar-light bg-white border-bottom sticky-top');
    expect(info.logo.src).toMatch(/^\/assets\/logo_MQ-[\w-]{8}\.png$/);
    expect(info.logo).toMatchObject({ alt: 'Logo', cls: 'nav-logo me-2', w: 1516, h: 40 });
    expect(info.name).toBe('Marvoquelin');
    expect(info.zone).toBe('drop-zone p-5 text-center');
    expect(info.icon).toBe('bi bi-music-note-beamed display-1 text-muted mb-3');
    expect(info.heading).toBe('Drop your song here');
    expect(info.hint).toBe('or click to browse');
    expect(info.link).toEqual({
      href: 'https://marvoquelin.app/',
      text: 'marvoquelin.app',
      target: '_blank',
      rel: 'noreferrer',
      cls: 'text-decoration-none text-dark text-small',
    });
    expect(info.userSelect).toBe('none');
    expect(info.font).toBe('"JetBrains Mono", monospace');
    expect(info.feature).toBe('"zero"');
    expect(info.fontsLoaded).toBe(true);
    expect(info.title).toBe('Marvoquelin');

    // hovering highlights like a drag over it
    await page.hover('.drop-zone');
    await page.waitForTimeout(300);
    const hover = await page.evaluate(() => getComputedStyle(document.querySelector('.drop-zone')).backgroundColor);
    expect(hover).toBe('rgb(248, 249, 250)');
    await page.mouse.move(0, 0);
    await page.waitForTimeout(300);
    await shot('drop-zone');
  });

  it('a click anywhere on the drop zone opens the dialog with the audio filter', async () => {
    await openPage({ dialogPath: null });
    const box = await page.locator('.drop-zone').boundingBox();
    await page.mouse.click(box.x + 5, box.y + 5);
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'plugin:dialog|open'));
    const call = await page.evaluate(() => window.__fake.calls.find((c) => c.cmd === 'plugin:dialog|open'));
    expect(call.args.options.filters[0].extensions).toHaveLength(9);
    expect(await page.locator('.drop-zone').count()).toBe(1);
    expect(consoleErrors).toEqual([]);
  });
});

describe('player', () => {
  it('loads a track: disabled while loading, then ready with its labels', async () => {
    await openPage({ dialogPath: '/home/user/Music/song.mp3', waveformDelay: 700, key: 'G major' });
    await page.click('.drop-zone');
    await page.waitForSelector('.loading-overlay .spinner');
    const loading = await page.evaluate(() => ({
      play: document.querySelector('[aria-label="Play/Pause"]').disabled,
      progress: document.querySelector('[aria-label="Position"]').disabled,
      key: document.querySelector('.tool-cards-row .display-6').textContent,
    }));
    expect(loading).toEqual({ play: true, progress: true, key: '-' });
    await page.waitForFunction(() => document.querySelector('.tool-cards-row .display-6').textContent === 'G major');
    // the page decodes the track once the analysis calls have settled
    await page.waitForFunction(() => !document.querySelector('[aria-label="Play/Pause"]').disabled);
    const ready = await page.evaluate(() => ({
      title: document.querySelector('h4').textContent,
      titleClass: document.querySelector('h4').className,
      buttons: [...document.querySelectorAll('h4 + div button')].map((b) => [b.className, b.textContent]),
      overlay: document.querySelectorAll('.loading-overlay').length,
      labels: [...document.querySelectorAll('.progress-labels span')].map((s) => s.textContent),
      play: document.querySelector('[aria-label="Play/Pause"]').disabled,
      icon: document.querySelector('[aria-label="Play/Pause"] i').className,
      smallLabels: [...document.querySelectorAll('.small-label')].map((l) => l.textContent),
      eq: [...document.querySelectorAll('.tool-card .form-label:not(.small-label)')].map((l) => l.textContent),
      headers: [...document.querySelectorAll('.tool-card .card-header')].map((h) => h.textContent),
      loop: document.querySelector('[title="Toggle Loop Selection"]').textContent,
      zoom: document.querySelector('.zoom-display').textContent,
      analysis: document.querySelector('.tool-cards-row .col-md-4:last-child .card-body').innerText,
    }));
    expect(ready).toEqual({
      title: 'song.mp3',
      titleClass: 'mb-0 text-truncate',
      buttons: [
        ['btn btn-outline-dark btn-sm rounded-0', ' HELP'],
        ['btn btn-outline-danger btn-sm rounded-0', ' CLOSE'],
      ],
      overlay: 0,
      labels: ['0:00', '0:00', '0:12'],
      play: false,
      icon: 'bi bi-play-fill fs-1',
      smallLabels: ['SPEEDx1.00', 'PITCH0 st'],
      eq: ['LOW (0 dB)', 'MID (0 dB)', 'HIGH (0 dB)'],
      headers: ['SPEED / PITCH', 'EQ', 'ANALYSIS'],
      loop: ' LOOP',
      zoom: '100%',
      analysis: 'G major\nDETECTED KEY\nAnalysis runs automatically on load',
    });
  });

  it('draws bars, the selection and the playhead; a drag selects and plays', async () => {
    await openPage({ dialogPath: '/home/user/Music/song.mp3' });
    await loadSong(page);
    const box = await page.locator('.waveform-canvas').boundingBox();
    expect(box.height).toBe(150);
    // bars at zoom 1 touch: the middle row has the gradient's middle colour (fractional bar
    // edges leave some coverage to anti-aliasing)
    const mid = await pixel(page, box.width * 0.25, 75);
    expect(near(mid.slice(0, 3), [73, 80, 87]), String(mid)).toBe(true);
    expect(mid[3]).toBeGreaterThan(128);

    const xs = Math.round(box.width * 0.3);
    const xe = Math.round(box.width * 0.6);
    await page.mouse.move(box.x + xs, box.y + 40);
    await page.mouse.down();
    await page.mouse.move(box.x + (xs + xe) / 2, box.y + 40, { steps: 4 });
    await page.mouse.move(box.x + xe, box.y + 40, { steps: 4 });
    await page.mouse.up();
    await page.waitForSelector('.bi-pause-fill');
    await page.click('[aria-label="Play/Pause"]');
    await page.waitForSelector('.bi-play-fill');
    const labels = await page.evaluate(() => [...document.querySelectorAll('.progress-labels span')].map((s) => s.textContent));
    expect(labels[0]).toBe('0:03');
    expect(labels[2]).toBe('0:07');
    const slider = await page.evaluate(() => {
      const s = document.querySelector('[aria-label="Position"]');
      return { min: Number(s.min), max: Number(s.max), step: s.step };
    });
    expect(slider.min).toBeCloseTo(3.6, 1);
    expect(slider.max).toBeCloseTo(7.2, 1);
    expect(slider.step).toBe('0.1');

    // a fixed position (the slider sets the time and the playhead), away from the edges
    await page.fill('[aria-label="Position"]', '5');
    await page.mouse.move(0, 0);
    await page.waitForTimeout(100);
    // selection tint above the bars and its edges
    expect(near(await pixel(page, (xs + xe) / 2, 2), [255, 193, 7, 56], 6)).toBe(true);
    expect(near(await pixel(page, xs + 0.5, 75), [224, 168, 0, 255])).toBe(true);
    expect(near(await pixel(page, xe - 1.5, 75), [224, 168, 0, 255])).toBe(true);
    await shot('player-selection');

    const xp = Math.round(box.width * 0.8);
    await page.mouse.click(box.x + xp, box.y + 100);
    await page.waitForTimeout(100);
    expect(near(await pixel(page, xp + 0.5, 20), [128, 0, 0, 255])).toBe(true);
    expect(near(await pixel(page, (xs + xe) / 2, 2), [0, 0, 0, 0], 2)).toBe(true); // the click cleared it
  });

  it.each([
    ['LOOP on goes on from the region start', true],
    ['LOOP off stops at the region end', false],
  ])('a region with real playback: %s', async (_, loop) => {
    await openPage({ dialogPath: '/home/user/Music/song.mp3' });
    await loadSong(page);
    if (loop) await page.click('[title="Toggle Loop Selection"]');
    const box = await page.locator('.waveform-canvas').boundingBox();
    // 1.2 s to 3.0 s of the 12 s track; the drag starts playback at 1.2 s
    await page.mouse.move(box.x + box.width * 0.1, box.y + 50);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.25, box.y + 50, { steps: 5 });
    await page.mouse.up();
    const seen = await page.evaluate(async () => {
      const times = [];
      const start = performance.now();
      while (performance.now() - start < 3500) {
        times.push([
          document.querySelector('.progress-labels span:nth-child(2)').textContent,
          document.querySelector('[aria-label="Play/Pause"] i').className.includes('pause'),
        ]);
        await new Promise((r) => setTimeout(r, 50));
      }
      return times;
    });
    const labels = seen.map(([t]) => t);
    expect(labels).toContain('0:02');
    const last = seen.at(-1);
    if (loop) {
      // playing throughout, and back to 0:01 after reaching 0:02 or more
      expect(seen.every(([, playing]) => playing)).toBe(true);
      const firstLate = labels.findIndex((t) => t >= '0:02');
      expect(labels.slice(firstLate).includes('0:01')).toBe(true);
    } else {
      // paused, showing the region's end
      expect(last[1]).toBe(false);
      expect(last[0]).toBe(await page.textContent('.progress-labels span:nth-child(3)'));
    }
  });

  it('the canvas backing follows the pixel ratio and the window width', async () => {
    await openPage({ dialogPath: '/home/user/Music/song.mp3' });
    await loadSong(page);
    const backing = () =>
      page.evaluate(() => {
        const c = document.querySelector('.waveform-canvas');
        return [c.width, c.height, c.getBoundingClientRect().width];
      });
    const [w1, h1, css1] = await backing();
    expect([w1, h1]).toEqual([Math.round(css1), 150]);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setDeviceMetricsOverride', { width: 900, height: 900, deviceScaleFactor: 2, mobile: false });
    await page.waitForFunction(() => document.querySelector('.waveform-canvas').height === 300);
    const [w2, h2, css2] = await backing();
    expect(css2).toBeLessThan(css1);
    expect([w2, h2]).toEqual([Math.round(css2 * 2), 300]);
    // drawn in CSS pixels: the middle row at a quarter of the width still holds bars
    expect((await pixel(page, css2 * 0.25, 75))[3]).toBeGreaterThan(128);
    await cdp.send('Emulation.clearDeviceMetricsOverride');
  });

  it('zoom buttons step to 2000 %, the scrollbar shows and the wheel scrolls', async () => {
    await openPage({ dialogPath: '/home/user/Music/song.mp3' });
    await loadSong(page);
    expect(await page.locator('.custom-scrollbar-track').count()).toBe(0);
    const plus = page.locator('.zoom-btn').nth(1);
    for (let i = 0; i < 17; i++) await plus.click();
    expect(await page.textContent('.zoom-display')).toBe('2000%');
    const thumb = await page.evaluate(() => document.querySelector('.custom-scrollbar-thumb').style.width);
    expect(thumb).toBe('5%');
    const box = await page.locator('.waveform-canvas').boundingBox();
    await page.mouse.move(box.x + 100, box.y + 50);
    await page.mouse.wheel(0, 500);
    await page.waitForFunction(() => document.querySelector('.custom-scrollbar-thumb').style.left !== '0%');
    const left = await page.evaluate(() => parseFloat(document.querySelector('.custom-scrollbar-thumb').style.left));
    expect(left).toBeCloseTo(2.5, 1);
    // dragging the thumb by a tenth of its track moves the view by a tenth of the track
    const track = await page.locator('.custom-scrollbar-track').boundingBox();
    const knob = await page.locator('.custom-scrollbar-thumb').boundingBox();
    await page.mouse.move(knob.x + 2, knob.y + 4);
    await page.mouse.down();
    await page.mouse.move(knob.x + 2 + track.width * 0.1, knob.y + 300, { steps: 5 });
    await page.mouse.up();
    const dragged = await page.evaluate(() => parseFloat(document.querySelector('.custom-scrollbar-thumb').style.left));
    expect(dragged).toBeCloseTo(12.5, 0);
    // bars are rounded with gaps now: not every column of the middle row is filled
    const row = await page.evaluate(() => {
      const c = document.querySelector('.waveform-canvas');
      const data = c.getContext('2d').getImageData(0, 75, 200, 1).data;
      let empty = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] < 128) empty++;
      return empty;
    });
    expect(row).toBeGreaterThan(0);
  });

  it('sliders set their labels and reset on double-click', async () => {
    await openPage({ dialogPath: '/home/user/Music/song.mp3' });
    await loadSong(page);
    await page.fill('[aria-label="SPEED"]', '1.5');
    await page.fill('[aria-label="PITCH"]', '-12');
    await page.fill('[aria-label="LOW"]', '5');
    await page.fill('[aria-label="MID"]', '-3');
    let labels = await page.evaluate(() => [...document.querySelectorAll('.tool-card .form-label')].map((l) => l.textContent));
    expect(labels).toEqual(['SPEEDx1.50', 'PITCH-12 st', 'LOW (5 dB)', 'MID (-3 dB)', 'HIGH (0 dB)']);
    await page.fill('[aria-label="PITCH"]', '3');
    expect(await page.textContent('.small-label:nth-of-type(2)')).toBe('PITCH+3 st');
    for (const name of ['SPEED', 'PITCH', 'LOW', 'MID']) await page.dblclick(`[aria-label="${name}"]`);
    labels = await page.evaluate(() => [...document.querySelectorAll('.tool-card .form-label')].map((l) => l.textContent));
    expect(labels).toEqual(['SPEEDx1.00', 'PITCH0 st', 'LOW (0 dB)', 'MID (0 dB)', 'HIGH (0 dB)']);
    await page.fill('[aria-label="Position"]', '6');
    expect(await page.textContent('.progress-labels span:nth-child(2)')).toBe('0:06');
    await page.click('[title="Toggle Loop Selection"]');
    expect(await page.getAttribute('[title="Toggle Loop Selection"]', 'class')).toBe('btn btn-outline-dark rounded-0 active');
  });

  it('a long file name is cut off and leaves HELP and CLOSE in the header', async () => {
    await openPage();
    const name = `${'A very long recording name that goes on and on '.repeat(4)}.mp3`;
    await page.evaluate((n) => window.__fake.drop([`/music/${n}`, '/music/other.mp3']), name);
    await page.waitForSelector('h4');
    const layout = await page.evaluate(() => {
      const h = document.querySelector('h4');
      const close = [...document.querySelectorAll('button')].find((b) => b.textContent === ' CLOSE');
      const row = h.parentElement.getBoundingClientRect();
      return {
        text: h.textContent,
        overflow: getComputedStyle(h).textOverflow,
        cut: h.scrollWidth > h.clientWidth,
        closeInside: close.getBoundingClientRect().right <= row.right + 0.5,
        titleRight: h.getBoundingClientRect().right,
        helpLeft: close.previousElementSibling.getBoundingClientRect().left,
      };
    });
    expect(layout.text).toBe(name);
    expect(layout.overflow).toBe('ellipsis');
    expect(layout.cut).toBe(true);
    expect(layout.closeInside).toBe(true);
    expect(layout.titleRight).toBeLessThanOrEqual(layout.helpLeft);
  });
});

describe('quick guide, close and errors', () => {
  it('HELP shows the guide, BACK TO PLAYER returns with the waveform, CLOSE ends', async () => {
    await openPage({ dialogPath: '/home/user/Music/song.mp3' });
    await loadSong(page);
    await page.click('text=HELP');
    const guide = await page.evaluate(() => ({
      heading: document.querySelector('.quick-guide h3').textContent,
      buttons: [...document.querySelectorAll('.quick-guide button')].map((b) => b.textContent),
      sections: [...document.querySelectorAll('.quick-guide section')].map((s) =>
        [s.firstElementChild.tagName, s.firstElementChild.textContent, s.lastElementChild.tagName, s.lastElementChild.innerText].join('\n'),
      ),
    }));
    expect(guide.heading).toBe('Quick Guide');
    expect(guide.buttons).toEqual([' BACK TO PLAYER', ' CLOSE']);
    expect(guide.sections).toEqual([
      'H4\n1) Load a track\nP\nDrop an audio file in the main area or click to browse.',
      'H4\n2) Playback\nUL\nPlay/Pause starts or stops playback.\nThe progress bar seeks to a specific position.\nVolume controls output level.',
      'H4\n3) Waveform and loop\nUL\nDrag on the waveform to select a time range.\nEnable LOOP to repeat only the selected range.\nUse zoom and the horizontal scrollbar for precise edits.',
      'H4\n4) Speed and pitch\nUL\nSpeed changes playback tempo.\nPitch transposes audio in semitones.\nDouble-click sliders to reset to default values.',
      'H4\n5) Equalizer\nP\nLOW, MID and HIGH let you shape the sound quickly.',
      'H4\n6) Key analysis\nP\nAnalysis starts automatically after loading and shows the detected key in the ANALYSIS panel.',
      'H4\n7) Reset\nP\nCLOSE unloads the current track and resets the player state.',
    ]);
    await shot('quick-guide');

    // a file dropped while the guide shows loads behind it
    await page.evaluate(() => window.__fake.drop(['/music/tone2s.wav']));
    await page.waitForTimeout(300);
    expect(await page.locator('.quick-guide').count()).toBe(1);
    await page.click('text=BACK TO PLAYER');
    await page.waitForFunction(() => !document.querySelector('[aria-label="Play/Pause"]').disabled);
    expect(await page.textContent('h4')).toBe('tone2s.wav');
    const box = await page.locator('.waveform-canvas').boundingBox();
    expect((await pixel(page, box.width / 2, 75))[3]).toBeGreaterThan(128);

    await page.click('text=CLOSE');
    expect(await page.textContent('.drop-zone h3')).toBe('Drop your song here');
  });

  it('a failing file shows "Error" and keeps Play disabled', async () => {
    await openPage({
      waveformError: 'Waveform generation failed: unsupported feature: core (codec):unsupported codec',
      keyError: 'Analysis failed: unsupported feature: core (codec):unsupported codec',
    });
    await page.evaluate(() => window.__fake.drop(['/music/notaudio.txt']));
    await page.waitForFunction(() => document.querySelector('.tool-cards-row .display-6')?.textContent === 'Error');
    expect(await page.locator('.loading-overlay').count()).toBe(1);
    expect(await page.isDisabled('[aria-label="Play/Pause"]')).toBe(true);
    expect(consoleErrors.some((e) => e.startsWith('Audio load error:'))).toBe(true);
    expect(consoleErrors).toContain('Waveform error: Waveform generation failed: unsupported feature: core (codec):unsupported codec');
    expect(consoleErrors).toContain('Analysis failed: unsupported feature: core (codec):unsupported codec');
  });

  it('a failure at mount shows the error screen, which reloads the page', async () => {
    page = await browser.context.newPage();
    consoleErrors = [];
    page.on('console', (msg) => msg.type() === 'error' && consoleErrors.push(msg.text()));
    await page.addInitScript(installFakeShell, { noAudio: true });
    await page.goto(`${baseUrl}/`);
    await page.waitForSelector('.alert-danger');
    const screen = await page.evaluate(() => ({
      outer: document.querySelector('#root > div').className,
      box: document.querySelector('.alert').className,
      heading: document.querySelector('h1').textContent,
      lead: document.querySelector('.lead').textContent,
      message: document.querySelector('pre').textContent,
      button: document.querySelector('.alert button').textContent,
      nav: document.querySelectorAll('nav, footer').length,
    }));
    expect(screen).toMatchObject({
      outer: 'container d-flex flex-column align-items-center justify-content-center min-vh-100 text-center',
      box: 'alert alert-danger p-5 shadow-sm',
      heading: 'Oops!',
      lead: 'Something went wrong.',
      button: 'Reload Application',
      nav: 0,
    });
    expect(screen.message).toBe('This web view offers no Web Audio (AudioContext)');
    expect(consoleErrors.some((e) => e.startsWith('Uncaught error:'))).toBe(true);
    await shot('error-screen');
    await page.evaluate(() => (window.__beforeReload = true));
    await page.click('text=Reload Application');
    await page.waitForSelector('.alert-danger');
    expect(await page.evaluate(() => window.__beforeReload)).toBeUndefined();
  });
});
