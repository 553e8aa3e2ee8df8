#!/usr/bin/env node
// Takes the README's screenshots of the web page in headless Chromium:
// web.png at a desktop's width and web-phone.png at a phone's (390 x 844),
// the page opened from disk with the sample converted, a truncated picture
// refused and a PNG with transparent corners decoded by the browser. The
// desktop one shows the whole page, the phone one the screen's height.
//
//   node scripts/web-screenshots.mjs [PAGE.html [FOLDER]]
//
// PAGE.html defaults to build/web/bravik.html (`cmake --build --preset
// web`), FOLDER to docs/. Needs what the browser test needs: Chromium,
// playwright-core (npm ci --prefix tests/web) and Pillow.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { launch, loadPlaywright } from '../tests/web/browser.mjs';
import { pillow } from '../tests/web/fixtures.mjs';

const root = fileURLToPath(new URL('..', import.meta.url));
const [page = join(root, 'build/web/bravik.html'),
  folder = join(root, 'docs')] = process.argv.slice(2).map((arg) => resolve(arg));

const scratch = mkdtempSync(join(tmpdir(), 'bravik-screenshots-'));
const sample = readFileSync(join(root, 'examples/sample.bmp'));
writeFileSync(join(scratch, 'sample.bmp'), sample);
writeFileSync(join(scratch, 'holiday.bmp'), sample.subarray(0, 20000));
// A round badge, its corners transparent.
pillow(`from PIL import ImageDraw
badge = Image.new("RGBA", (40, 40), (0, 0, 0, 0))
draw = ImageDraw.Draw(badge)
draw.ellipse((1, 1, 38, 38), fill=(240, 120, 20, 255), outline=(90, 40, 10, 255), width=3)
draw.rectangle((12, 17, 27, 22), fill=(255, 255, 255, 255))
badge.save(sys.argv[1])`, join(scratch, 'badge.png'));
const pictures = ['sample.bmp', 'holiday.bmp', 'badge.png']
  .map((name) => join(scratch, name));

const chromium = await loadPlaywright();
const shots = [
  ['web.png', { width: 900, height: 900 }, true],
  ['web-phone.png', { width: 390, height: 844 }, false],
];
const browser = await launch(chromium, shots[0][1]);
try {
  for (const [name, viewport, fullPage] of shots) {
    const tab = await browser.context.newPage();
    await tab.setViewportSize(viewport);
    await tab.goto(pathToFileURL(page).href);
    await tab.setInputFiles('#files', pictures);
    await tab.waitForFunction(() =>
      document.querySelectorAll('section.picture').length === 3 &&
      !document.querySelector('.working'));
    await tab.evaluate(() => window.scrollTo(0, 0));
    await tab.screenshot({ path: join(folder, name), fullPage });
    console.log(`${join(folder, name)}: ${viewport.width} px wide`);
    await tab.close();
  }
} finally {
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}
