// The web page opened from disk in headless Chromium, fed pictures through
// its file input: for each, the lines it prints and the bytes it offers for
// download must be the native tool's for `bravik NAME.bmp NAME.raw`; its
// footer must name the version and the licence. Also fails on a script error
// in the page or on any request beyond the page itself. Takes a screenshot
// of the page on the way.
//
//   node page_test.mjs PAGE.html NATIVE_BRAVIK SAMPLE.bmp SCREENSHOT.png VERSION
//
// Exits 77 (skipped) where Chromium or playwright-core is missing, unless
// CI=true, where that fails.
import { execFileSync } from 'node:child_process';
import {
  copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [pagePath, nativeTool, samplePath, screenshotPath, version] =
  process.argv.slice(2);
const chromiumPath = process.env.BRAVIK_CHROMIUM ?? '/usr/bin/chromium';

function unavailable(reason) {
  if (process.env.CI === 'true') {
    console.log(`FAILED: ${reason} (CI needs it: .ci/install-deps)`);
    process.exit(1);
  }
  console.log(`skipped: ${reason}`);
  process.exit(77);
}

if (!existsSync(chromiumPath)) {
  unavailable(`no Chromium at ${chromiumPath}`);
}
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  unavailable('playwright-core is not installed (npm ci --prefix tests/web)');
}

// A BMP with a 40-byte header: `pixels` top row first, blue-green-red (and
// alpha for 32 bits), rows stored bottom row first unless `topDown`.
function bitmap(width, height, bitCount, pixels, topDown = false) {
  const bytesPerPixel = bitCount / 8;
  const stride = (width * bytesPerPixel + 3) & ~3;
  const file = Buffer.alloc(54 + stride * height);
  file.write('BM', 0, 'latin1');
  file.writeUInt32LE(file.length, 2);
  file.writeUInt32LE(54, 10);
  file.writeUInt32LE(40, 14);
  file.writeInt32LE(width, 18);
  file.writeInt32LE(topDown ? -height : height, 22);
  file.writeUInt16LE(1, 26);
  file.writeUInt16LE(bitCount, 28);
  file.writeUInt32LE(stride * height, 34);
  const rowBytes = width * bytesPerPixel;
  for (let row = 0; row < height; ++row) {
    const stored = topDown ? row : height - 1 - row;
    pixels.copy(file, 54 + stored * stride, row * rowBytes,
      (row + 1) * rowBytes);
  }
  return file;
}

// Varied colours, the same on every run.
function colours(count) {
  const bytes = Buffer.alloc(count);
  let state = 12345;
  for (let i = 0; i < count; ++i) {
    state = (state * 1103515245 + 12345) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
}

const scratch = mkdtempSync(join(tmpdir(), 'bravik-page-'));
const sample = readFileSync(samplePath);
const pictures = [
  ['sample.bmp', sample],
  ['top-down.bmp', bitmap(6, 4, 24, colours(6 * 4 * 3), true)],
  // Width 5: 15 bytes of pixels and one byte of padding in each row.
  ['padded 5x3.bmp', bitmap(5, 3, 24, colours(5 * 3 * 3))],
  ['alpha.bmp', bitmap(4, 4, 32, colours(4 * 4 * 4))],
  ['truncated.bmp', sample.subarray(0, sample.length - 100)],
];

const rawName = (name) => name.replace(/\.bmp$/i, '') + '.raw';
const failures = [];
function expectEqual(what, actual, expected) {
  if (actual !== expected) {
    failures.push(`${what}:\n  page:   ${JSON.stringify(actual)}\n` +
      `  native: ${JSON.stringify(expected)}`);
  }
}

// What the native tool prints and writes for each picture, run as a user
// would: relative names in the picture's folder.
const expected = pictures.map(([name, bytes]) => {
  writeFileSync(join(scratch, name), bytes);
  const stdout = execFileSync(nativeTool, [name, rawName(name)],
    { cwd: scratch, encoding: 'utf8' });
  const converted = stdout.endsWith('Image converted successfully');
  const raw = converted ? readFileSync(join(scratch, rawName(name))) : null;
  return { name, stdout, raw };
});

const profile = mkdtempSync(join(tmpdir(), 'bravik-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath,
  headless: true,
  acceptDownloads: true,
  viewport: { width: 900, height: 700 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
    '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const page = await context.newPage();
  const pageUrl = pathToFileURL(pagePath).href;
  page.on('pageerror', (error) => failures.push(`page error: ${error}`));
  page.on('request', (request) => {
    const url = request.url();
    if (url !== pageUrl && !/^(blob|data):/.test(url)) {
      failures.push(`the page requested ${url}`);
    }
  });
  await page.goto(pageUrl);
  const footer = (await page.locator('footer #version').textContent())
    .replace(/\s+/g, ' ').trim();
  expectEqual('footer', footer, `bravik ${version}. Copyright (c) 2026 The ` +
    'bravik developers. Free software under the MIT License.');
  expectEqual('footer: the licence\'s text',
    (await page.locator('footer #licence').textContent()).startsWith(
      'MIT License\n\nCopyright (c) 2026 The bravik developers\n\n' +
      'Permission is hereby granted'), true);
  await page.setInputFiles('input[type=file]',
    expected.map(({ name }) => join(scratch, name)));
  await page.waitForFunction((count) =>
    document.querySelectorAll('section.picture').length === count,
  expected.length, { timeout: 60000 });

  const sections = await page.locator('section.picture').all();
  for (const [i, want] of expected.entries()) {
    const section = sections[i];
    expectEqual(`${want.name}: heading`,
      await section.locator('h2').textContent(), want.name);
    expectEqual(`${want.name}: printed lines`,
      await section.locator('pre').first().textContent(), want.stdout);
    const links = section.locator('a[download]');
    if (want.raw === null) {
      expectEqual(`${want.name}: download links`, await links.count(), 0);
      expectEqual(`${want.name}: advice on 24-bit BMPs`,
        await section.locator('details summary').textContent(),
        'How to make a 24-bit BMP');
      continue;
    }
    expectEqual(`${want.name}: download name`,
      await links.getAttribute('download'), rawName(want.name));
    const [download] =
      await Promise.all([page.waitForEvent('download'), links.click()]);
    const got = readFileSync(await download.path());
    expectEqual(`${want.name}: downloaded bytes (${got.length} of ` +
      `${want.raw.length})`, got.equals(want.raw), true);
    const width = want.name === 'sample.bmp' ? 150 : 0;
    if (width) {
      expectEqual(`${want.name}: size`,
        (await section.locator('.size').textContent()).startsWith(
          '150 × 100 pixels, 30000 bytes'), true);
    }
  }
  await page.screenshot({ path: screenshotPath, fullPage: true });

  // The same sample dropped on the page instead of chosen.
  await page.evaluate((base64) => {
    const files = new DataTransfer();
    files.items.add(new File([Uint8Array.from(atob(base64),
      (c) => c.charCodeAt(0))], 'sample.bmp'));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: files }));
  }, sample.toString('base64'));
  await page.waitForFunction((count) =>
    document.querySelectorAll('section.picture').length === count,
  expected.length + 1, { timeout: 60000 });
  expectEqual('sample.bmp dropped: printed lines',
    await page.locator('section.picture pre').last().textContent(),
    expected[0].stdout);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(scratch, { recursive: true, force: true });
}

for (const { name, stdout } of expected) {
  console.log(`${name}: ${stdout.split('\n').at(-1) || stdout.split('\n').at(-2)}`);
}
if (failures.length) {
  console.log(`FAILED, the page differs from the native tool:\n${failures.join('\n')}`);
  process.exit(1);
}
console.log(`${expected.length} pictures: the page printed and wrote what ` +
  `the native tool did; screenshot in ${screenshotPath}`);
