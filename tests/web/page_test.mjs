// The web page opened from disk in headless Chromium and fed pictures
// through its file input, checked against the native tool (and, for
// pictures the browser decodes, against Pillow writing the 24-bit BMP):
//
//   bmp       BMPs the tool takes: the tool's lines, its bytes, previews of
//             its pixels; a truncated one stays refused
//   decoded   PNG, JPEG and BMPs of other depths, decoded by the browser:
//             the refusal, the path taken, the bytes of the Pillow route;
//             transparent pixels blended over the chosen background
//   list      21 pictures: summary, newest in view, names chosen, Clear,
//             "Download all" as one zip of the tool's bytes, names unique
//   layout    phone (390 px) and desktop: nothing wider than the screen at
//             any zoom, "fit", the two views side by side or stacked
//   unread    a 5000 x 5000 picture, then files changed and deleted since
//             they were chosen, then a good one: the page keeps answering
//             (no stall over 300 ms) and shows that it works; each file gets
//             its own outcome
//   memory    a 10000 x 10000 picture: the browser's processes stay under
//             1 GB of proportional set size while it converts
//
// Every page also fails the test on a script error, a console error or a
// request beyond the page itself; the first one's footer must name the
// version in BRAVIK_VERSION and the licence.
//
//   BRAVIK_VERSION=X.Y.Z node page_test.mjs PAGE.html NATIVE_BRAVIK SAMPLE.bmp [GROUP...]
//
// Exits 77 (skipped) where Chromium, playwright-core or Pillow is missing,
// unless CI=true, where that fails.
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import {
  copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync,
  unlinkSync, utimesSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

import {
  browserPss, chromiumPath, installStallMonitor, launch, loadPlaywright,
  readStallMonitor, unavailable, watchPss,
} from './browser.mjs';
import {
  bitmap, colours, havePillow, largeBitmap, native, pillow, pillowBmp,
  python, rawName,
} from './fixtures.mjs';

const [pagePath, nativeTool, samplePath, ...only] =
  process.argv.slice(2).map((arg, i) => (i < 3 ? resolve(arg) : arg));
if (!existsSync(chromiumPath)) {
  unavailable(`no Chromium at ${chromiumPath}`);
}
const chromium = await loadPlaywright();
if (!havePillow()) {
  unavailable(`no Pillow for ${python} (python3-pil)`);
}

const pageUrl = pathToFileURL(pagePath).href;
const scratch = mkdtempSync(join(tmpdir(), 'bravik-page-'));
const desktop = { width: 1280, height: 800 };
const phone = { width: 390, height: 844 };
const failures = [];

function expectEqual(what, actual, expected) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    failures.push(`${what}:\n  page:     ${JSON.stringify(actual)}\n` +
      `  expected: ${JSON.stringify(expected)}`);
  }
}
function expect(what, ok, detail = '') {
  if (!ok) {
    failures.push(`${what}${detail ? `: ${detail}` : ''}`);
  }
}

function write(name, bytes) {
  const path = join(scratch, name);
  writeFileSync(path, bytes);
  return path;
}

// A page of its own, watched for script errors and requests.
async function openPage(browser, group) {
  const page = await browser.context.newPage();
  page.on('pageerror', (error) => failures.push(`${group}: page error: ${error}`));
  page.on('console', (message) => {
    if (message.type() === 'error') {
      failures.push(`${group}: console error: ${message.text()}`);
    }
  });
  page.on('request', (request) => {
    const url = request.url();
    if (url !== pageUrl && !/^(blob|data):/.test(url)) {
      failures.push(`${group}: the page requested ${url}`);
    }
  });
  await page.goto(pageUrl);
  return page;
}

// Chooses the files and waits until every picture listed has its outcome.
async function choose(page, paths, timeout = 60000) {
  await page.setInputFiles('#files', paths);
  await settle(page, timeout);
}
function settle(page, timeout = 60000) {
  return page.waitForFunction(() =>
    document.querySelectorAll('section.picture').length > 0 &&
    !document.querySelector('section.picture .working'), null, { timeout });
}

async function download(page, link) {
  const [file] = await Promise.all([page.waitForEvent('download'), link.click()]);
  return readFileSync(await file.path());
}

const lines = (section) => section.locator('pre.lines').allTextContents();

// No element id is repeated, however many refusals carry the same advice.
async function checkIds(page, group) {
  const ids = await page.locator('[id]').evaluateAll((all) =>
    all.map((found) => found.id));
  expectEqual(`${group}: repeated ids`,
    ids.filter((id, i) => ids.indexOf(id) !== i), []);
}

// A BMP whose pixels are a PNG inside it: refused as compressed, and not
// opened by Chromium either.
function writeEmbeddedPng(name = 'embedded png.bmp') {
  const png = join(scratch, 'embedded.png');
  pillow('Image.new("RGB", (3, 2), (200, 10, 30)).save(sys.argv[1])', png);
  const header = bitmap(3, 2, 24, Buffer.alloc(3 * 2 * 3));
  header.writeUInt16LE(0, 28);
  header.writeUInt32LE(5, 30);
  return write(name,
    Buffer.concat([header.subarray(0, 54), readFileSync(png)]));
}

// The advice under a refusal, as text.
async function adviceOf(section) {
  const shown = await section.locator('.advice').allTextContents();
  return shown.map((text) => text.replace(/\s+/g, ' ').trim());
}

// The text of the advice in the template `id`, as it would be shown.
function template(page, id) {
  return page.evaluate((name) => document.getElementById(name).content
    .textContent.replace(/\s+/g, ' ').trim(), id);
}

// The two previews of a section: RGBA bytes of each canvas.
function previews(section) {
  return section.locator('canvas').evaluateAll((canvases) =>
    canvases.map((canvas) => Array.from(canvas.getContext('2d')
      .getImageData(0, 0, canvas.width, canvas.height).data)));
}

// How many bytes of the RGB565 preview are not those of the other preview
// in RGB565 (for a picture too large to compare with the tool's bytes, both
// previews drawn from the same pixels); 1 if either is missing.
function previewsDisagree(section) {
  return section.locator('canvas').evaluateAll((canvases) => {
    if (canvases.length !== 2) {
      return 1;
    }
    const [asItWas, inRgb565] = canvases.map((canvas) => canvas
      .getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data);
    let count = 0;
    const bits = [5, 6, 5, 8];
    for (let i = 0; i < asItWas.length; ++i) {
      const b = bits[i % 4];
      const high = asItWas[i] >> (8 - b);
      count += ((high << (8 - b)) | (high >> (2 * b - 8))) === inRgb565[i] ? 0 : 1;
    }
    return count;
  });
}

// RGB565 words as a display shows them, as RGBA.
function widen(raw) {
  const rgba = [];
  for (let i = 0; i < raw.length; i += 2) {
    const word = raw.readUInt16LE(i);
    const [r, g, b] = [word >> 11, (word >> 5) & 0x3f, word & 0x1f];
    rgba.push((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2), 255);
  }
  return rgba;
}

// A picture's pixels as Pillow decodes them, as RGBA.
function pixelsOf(path) {
  const rgb = Buffer.from(pillow(
    'sys.stdout.write(Image.open(sys.argv[1]).convert("RGB").tobytes().hex())',
    path), 'hex');
  const rgba = [];
  for (let i = 0; i < rgb.length; i += 3) {
    rgba.push(rgb[i], rgb[i + 1], rgb[i + 2], 255);
  }
  return rgba;
}

// BMPs the tool takes or refuses: the page prints the tool's lines,
// offers its bytes, and previews the picture and the bytes; a truncated
// picture stays refused, with the advice for it.
async function bmpGroup(browser) {
  const sample = readFileSync(samplePath);
  const pictures = [
    ['sample.bmp', sample],
    ['top-down.bmp', bitmap(6, 4, 24, colours(6 * 4 * 3), true)],
    // Width 5: 15 bytes of pixels and one byte of padding in each row.
    ['padded 5x3.bmp', bitmap(5, 3, 24, colours(5 * 3 * 3))],
    ['truncated.bmp', sample.subarray(0, sample.length - 100)],
  ];
  const expected = pictures.map(([name, bytes]) => {
    write(name, bytes);
    return { name, ...native(nativeTool, scratch, name) };
  });
  const page = await openPage(browser, 'bmp');
  const footer = (await page.locator('footer #version').textContent())
    .replace(/\s+/g, ' ').trim();
  expectEqual('bmp: footer', footer, `bravik ${process.env.BRAVIK_VERSION}. ` +
    'Copyright (c) 2026 The bravik developers. Free software under the MIT ' +
    'License.');
  expect('bmp: the licence in the footer',
    (await page.locator('footer #licence').textContent()).startsWith(
      'MIT License\n\nCopyright (c) 2026 The bravik developers\n\n' +
      'Permission is hereby granted'));
  await choose(page, pictures.map(([name]) => join(scratch, name)));
  const sections = await page.locator('section.picture').all();
  expectEqual('bmp: pictures listed', sections.length, pictures.length);
  for (const [i, want] of expected.entries()) {
    const section = sections[i];
    const what = `bmp: ${want.name}`;
    expectEqual(`${what}: heading`, await section.locator('h2').textContent(),
      want.name);
    expectEqual(`${what}: printed lines`, await lines(section), [want.stdout]);
    expectEqual(`${what}: decoded by the browser`,
      await section.locator('.path').count(), 0);
    const links = section.locator('a[download]');
    if (want.raw === null) {
      expectEqual(`${what}: download links`, await links.count(), 0);
      expectEqual(`${what}: advice`, await adviceOf(section),
        [await template(page, 'advice-truncated')]);
      continue;
    }
    expectEqual(`${what}: download name`, await links.getAttribute('download'),
      rawName(want.name));
    const got = await download(page, links);
    expect(`${what}: downloaded bytes (${got.length} of ${want.raw.length})`,
      got.equals(want.raw));
    // These are small enough to be previewed pixel for pixel.
    const [asItWas, inRgb565] = await previews(section);
    expect(`${what}: "as it was" shows the picture's pixels`,
      JSON.stringify(asItWas) === JSON.stringify(pixelsOf(join(scratch, want.name))));
    expect(`${what}: "as RGB565 shows it" shows the tool's words`,
      JSON.stringify(inRgb565) === JSON.stringify(widen(want.raw)));
  }
  expect('bmp: size line', (await sections[0].locator('.size').textContent())
    .startsWith('150 × 100 pixels, 30000 bytes'));

  // The sample dropped on the page instead of chosen.
  await page.evaluate((base64) => {
    const files = new DataTransfer();
    files.items.add(new File([Uint8Array.from(atob(base64),
      (c) => c.charCodeAt(0))], 'sample.bmp'));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: files }));
  }, sample.toString('base64'));
  await page.waitForFunction((count) =>
    document.querySelectorAll('section.picture').length === count &&
    !document.querySelector('.working'), pictures.length + 1);
  expectEqual('bmp: sample.bmp dropped: printed lines',
    await lines(page.locator('section.picture').last()), [expected[0].stdout]);
  await page.close();
}

// Pictures the converter refuses but the browser opens: the tool's refusal,
// the path taken, then the converter's lines and bytes for the BMP the page
// wrote, which must be those of the 24-bit BMP Pillow writes. Those it
// cannot open keep their refusal, with the advice for it.
async function decodedGroup(browser) {
  const width = 37;
  const height = 23;
  // Opaque pixels, no colour profile.
  pillow(`picture = Image.frombytes("RGB", (${width}, ${height}), bytes.fromhex(sys.argv[1]))
picture.save(sys.argv[2])
picture.save(sys.argv[3], quality=90)
picture.quantize(64).save(sys.argv[4])
picture.convert("1").save(sys.argv[5])`,
  colours(width * height * 3, 7).toString('hex'), join(scratch, 'photo.png'),
  join(scratch, 'snapshot.jpg'), join(scratch, 'palette.bmp'),
  join(scratch, 'black and white.bmp'));
  // Taller than one strip the page draws at a time (about 4 MiB of pixels),
  // and larger than the previews.
  pillow(`import random
Image.frombytes("RGB", (1500, 1000), random.Random(3).randbytes(1500 * 1000 * 3)).save(sys.argv[1])`,
  join(scratch, 'poster.png'));
  // 32 bits, the fourth byte 0 as many writers leave it (no alpha).
  const bgrx = colours(width * height * 4, 9);
  for (let i = 3; i < bgrx.length; i += 4) {
    bgrx[i] = 0;
  }
  write('bgrx.bmp', bitmap(width, height, 32, bgrx));
  writeEmbeddedPng();
  writeEmbeddedPng('embedded png 2.bmp');
  write('notes.txt', 'not a picture\n');
  write('empty.bmp', Buffer.alloc(0));
  // 10001 pixels wide: the headers alone refuse it.
  write('too wide.bmp', bitmap(10001, 1, 24, Buffer.alloc(10001 * 3)));

  const mended = [
    ['photo.png', 'PNG'], ['poster.png', 'PNG'], ['snapshot.jpg', 'JPEG'],
    ['palette.bmp', 'BMP'],
    ['black and white.bmp', 'BMP'], ['bgrx.bmp', 'BMP'],
  ];
  const kept = [
    ['embedded png.bmp', 'advice-24-bit'], ['embedded png 2.bmp', 'advice-24-bit'],
    ['notes.txt', 'advice-not-a-picture'],
    ['empty.bmp', 'advice-not-a-picture'], ['too wide.bmp', 'advice-too-large'],
  ];
  const page = await openPage(browser, 'decoded');
  const names = [...mended, ...kept].map(([name]) => name);
  await choose(page, names.map((name) => join(scratch, name)));
  const sections = await page.locator('section.picture').all();
  expectEqual('decoded: pictures listed', sections.length, names.length);
  for (const [i, [name, format]] of mended.entries()) {
    const what = `decoded: ${name}`;
    const stem = name.replace(/\.[a-z]+$/, '');
    const refused = native(nativeTool, scratch, name);
    pillowBmp(join(scratch, name), join(scratch, `${stem}-24bit.bmp`));
    const route = native(nativeTool, scratch, `${stem}-24bit.bmp`,
      rawName(name));
    expectEqual(`${what}: the tool's refusal, then its lines for the BMP ` +
      'the page wrote', await lines(sections[i]), [refused.stdout, route.stdout]);
    const path = (await sections[i].locator('.path').allTextContents())
      .join('');
    expect(`${what}: says which path it took`,
      path.includes(`decoded by the browser from ${format}`), path);
    const link = sections[i].locator('a[download]');
    if (await link.count() !== 1) {
      failures.push(`${what}: no download`);
      continue;
    }
    const got = await download(page, link);
    if (format === 'JPEG') {
      // Two JPEG decoders may round differently: within one step of each
      // component.
      expect(`${what}: bytes within one step of the Pillow route`,
        got.length === route.raw.length && stepsApart(got, route.raw) <= 1,
        `${stepsApart(got, route.raw)} steps apart`);
    } else {
      expect(`${what}: the same bytes as the Pillow route`, got.equals(route.raw));
    }
    expectEqual(`${what}: the previews agree`, await previewsDisagree(sections[i]), 0);
  }
  for (const [j, [name, advice]] of kept.entries()) {
    const section = sections[mended.length + j];
    const what = `decoded: ${name}`;
    expectEqual(`${what}: the tool's refusal alone`, await lines(section),
      [native(nativeTool, scratch, name).stdout]);
    expectEqual(`${what}: no download`, await section.locator('a').count(), 0);
    expectEqual(`${what}: advice`, await adviceOf(section),
      [await template(page, advice)]);
  }
  await checkIds(page, 'decoded');
  await transparency(page);
  await page.close();
}

// The largest difference between two RGB565 images, in steps of any one
// component.
function stepsApart(a, b) {
  let most = 0;
  for (let i = 0; i < Math.min(a.length, b.length); i += 2) {
    const [x, y] = [a.readUInt16LE(i), b.readUInt16LE(i)];
    most = Math.max(most, Math.abs((x >> 11) - (y >> 11)),
      Math.abs(((x >> 5) & 0x3f) - ((y >> 5) & 0x3f)),
      Math.abs((x & 0x1f) - (y & 0x1f)));
  }
  return most;
}

// A PNG with transparency, the background set to a colour of its own: an
// opaque pixel keeps its colour, a transparent one takes the background's,
// one in between is blended (within one step of RGB565, for the browser's
// rounding of alpha).
async function transparency(page) {
  const background = [0x33, 0x66, 0xcc];
  const alphas = [255, 0, 128, 1, 254, 64];
  const count = 12 * 5;
  const rgba = colours(count * 4, 21);
  for (let i = 0; i < count; ++i) {
    rgba[4 * i + 3] = alphas[i % alphas.length];
  }
  pillow('Image.frombytes("RGBA", (12, 5), bytes.fromhex(sys.argv[1])).save(sys.argv[2])',
    rgba.toString('hex'), join(scratch, 'logo.png'));
  await page.locator('#background').fill('#3366cc');
  await page.locator('button#clear').click();
  await choose(page, [join(scratch, 'logo.png')]);
  const section = page.locator('section.picture').last();
  const link = section.locator('a[download]');
  if (await link.count() !== 1) {
    failures.push('transparency: logo.png was not converted');
    return;
  }
  const got = await download(page, link);
  const word = ([r, g, b]) => ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
  const wrong = [];
  for (let i = 0; i < count; ++i) {
    const alpha = rgba[4 * i + 3];
    const colour = [0, 1, 2].map((c) => Math.round((rgba[4 * i + c] * alpha +
      background[c] * (255 - alpha)) / 255));
    const want = Buffer.alloc(2);
    want.writeUInt16LE(word(colour));
    const exact = alpha === 0 || alpha === 255;
    const apart = stepsApart(got.subarray(2 * i, 2 * i + 2), want);
    if (apart > (exact ? 0 : 1)) {
      wrong.push(`pixel ${i} (alpha ${alpha}): ${apart} steps apart`);
    }
  }
  expectEqual('transparency: pixels blended over the background', wrong, []);
  const notOpaque = alphas.filter((alpha) => alpha < 255).length *
    (count / alphas.length);
  const path = (await section.locator('.path').allTextContents()).join('');
  expect('transparency: the page says what it blended over what', path
    .includes(`${notOpaque} pixels that were not opaque blended over #3366cc`),
  path);
}

// Twenty-one pictures, two with the same name: a summary, the newest in
// view, what was chosen named; "Download all" gives the tool's bytes under
// unique names; the same file can be chosen again; Clear empties the list.
async function listGroup(browser) {
  const folders = ['a', 'b'].map((name) => join(scratch, name));
  folders.forEach((folder) => mkdirSync(folder));
  const paths = [];
  const expected = [];
  for (let i = 1; i <= 18; ++i) {
    const name = `tile ${String(i).padStart(2, '0')}.bmp`;
    paths.push(write(name, bitmap(8, 8, 24, colours(8 * 8 * 3, i))));
    expected.push({ name: rawName(name), ...native(nativeTool, scratch, name) });
  }
  copyFileSync(samplePath, join(folders[0], 'sample.bmp'));
  write('b/sample.bmp', bitmap(4, 2, 24, colours(4 * 2 * 3, 99)));
  paths.push(join(folders[0], 'sample.bmp'));
  write('truncated.bmp', readFileSync(samplePath).subarray(0, 3000));
  paths.push(join(scratch, 'truncated.bmp'));
  paths.push(join(folders[1], 'sample.bmp'));
  expected.push({ name: 'sample.raw', ...native(nativeTool, folders[0], 'sample.bmp') });
  expected.push({ name: 'sample (2).raw', ...native(nativeTool, folders[1], 'sample.bmp') });

  const page = await openPage(browser, 'list');
  expectEqual('list: summary before any picture',
    await page.locator('#summary').textContent(), 'No pictures yet.');
  await choose(page, paths);
  expectEqual('list: summary', await page.locator('#summary').textContent(),
    '20 converted, 1 refused');
  expect('list: the newest result is in view',
    await page.locator('section.picture').last().evaluate((section) => {
      const box = section.getBoundingClientRect();
      return box.bottom > 0 && box.top < innerHeight;
    }));
  const chosen = await page.locator('#chosen').textContent();
  expect('list: what was chosen is named', chosen.includes('tile 01.bmp') &&
    chosen.includes('18 more'), chosen);
  expectEqual('list: the file input is cleared',
    await page.locator('#files').inputValue(), '');

  const zip = join(scratch, 'all.zip');
  writeFileSync(zip, await download(page, page.locator('#download-all')));
  const members = JSON.parse(execFileSync(python, ['-c', `import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None, "a CRC-32 is wrong"
    print(json.dumps([[i.filename, i.compress_type, z.read(i).hex()] for i in z.infolist()]))`,
  zip], { encoding: 'utf8', maxBuffer: 1 << 26 }));
  expectEqual('list: zip members', members.map(([name, method]) => [name, method]),
    expected.map(({ name }) => [name, 0]));
  for (const [name, , hex] of members) {
    const want = expected.find((entry) => entry.name === name);
    expect(`list: zip member ${name} holds the tool's bytes`,
      want && Buffer.from(hex, 'hex').equals(want.raw));
  }

  // The same file again: the input was cleared, so it is taken again.
  await choose(page, [paths[0]]);
  expectEqual('list: the same file chosen again',
    await page.locator('section.picture').count(), 22);
  await page.locator('#clear').click();
  expectEqual('list: cleared', [await page.locator('section.picture').count(),
    await page.locator('#summary').textContent(),
    await page.locator('#download-all').isDisabled()],
  [0, 'No pictures yet.', true]);
  await page.close();
}

// At phone and desktop widths, with a refusal's advice open, a long name
// and pictures large and small, at every zoom: nothing is wider than the
// screen. "fit" fills the column: small pictures enlarged a whole number of
// times, large ones shrunk to it. The two views sit side by side where
// there is room, one above the other on a phone.
async function layoutGroup(browser) {
  write('wide.bmp', bitmap(1500, 40, 24, colours(1500 * 40 * 3, 5)));
  write('tiny.bmp', bitmap(6, 4, 24, colours(6 * 4 * 3, 6)));
  const longName = `${'a-picture-with-a-very-long-name-'.repeat(4)}.bmp`;
  copyFileSync(samplePath, join(scratch, longName));
  write('cut short.bmp', readFileSync(samplePath).subarray(0, 3000));
  writeEmbeddedPng();
  const paths = ['wide.bmp', 'tiny.bmp', longName, 'cut short.bmp',
    'embedded png.bmp'].map((name) => join(scratch, name));
  for (const [label, viewport] of [['phone', phone], ['desktop', desktop]]) {
    const page = await openPage(browser, `layout ${label}`);
    await page.setViewportSize(viewport);
    await choose(page, paths);
    await page.locator('details').evaluateAll((all) =>
      all.forEach((details) => { details.open = true; }));
    // "fit" unasked.
    expectEqual(`layout ${label}: the zoom at first`,
      await page.locator('#zoom').inputValue(), 'fit');
    const views = await page.locator('section.picture canvas').evaluateAll(
      (canvases) => canvases.map((canvas) => {
        const box = canvas.getBoundingClientRect();
        return { pixels: canvas.width, shown: box.width - 2, left: box.left,
          top: box.top, bottom: box.bottom,
          room: canvas.parentElement.clientWidth - 2 };
      }));
    const [wide, , tiny] = views;
    expect(`layout ${label}: a wide picture fits its column`,
      Math.abs(wide.shown - wide.room) < 1, JSON.stringify(wide));
    expect(`layout ${label}: a small picture is enlarged a whole number ` +
      'of times, to at least half its column',
    tiny.shown % tiny.pixels === 0 && tiny.shown > tiny.room / 2 &&
      tiny.shown <= tiny.room, JSON.stringify(tiny));
    const [first, second] = views;
    if (viewport === phone) {
      expect('layout phone: the views one above the other',
        second.top >= first.bottom, JSON.stringify([first, second]));
    } else {
      expect('layout desktop: the views side by side',
        second.top === first.top && second.left > first.left + first.shown,
        JSON.stringify([first, second]));
    }
    for (const zoom of ['fit', '1', '8']) {
      await page.selectOption('#zoom', zoom);
      const width = await page.evaluate(() =>
        document.documentElement.scrollWidth);
      expect(`layout ${label}, zoom ${zoom}: page ${width} px wide, ` +
        `screen ${viewport.width}`, width <= viewport.width);
    }
    const footer = page.locator('footer');
    if (await footer.count() === 1) {
      const box = await footer.boundingBox();
      expect(`layout ${label}: the footer is shown, within the screen`,
        await footer.isVisible() && box.x >= 0 &&
        box.x + box.width <= viewport.width, JSON.stringify(box));
    }
    await page.close();
  }
}

// A 5000 x 5000 picture, then one changed and one deleted since they were
// chosen, then a good one. While the large one converts the page keeps
// answering (no stall over 300 ms) and shows that it works; the two that
// cannot be read get the tool's line for that, and the next one converts.
async function unreadGroup(browser) {
  const large = join(scratch, 'large.bmp');
  largeBitmap(large, 5000, 5000);
  write('changed.bmp', readFileSync(samplePath));
  write('deleted.bmp', readFileSync(samplePath));
  write('after.bmp', bitmap(7, 3, 24, colours(7 * 3 * 3, 8)));
  const expected = ['large.bmp', 'after.bmp'].map((name) =>
    native(nativeTool, scratch, name));

  const page = await openPage(browser, 'unread');
  await installStallMonitor(page);
  await page.setInputFiles('#files', ['large.bmp', 'changed.bmp',
    'deleted.bmp', 'after.bmp'].map((name) => join(scratch, name)));
  // Listed, so chosen as they were; the large picture takes far longer than
  // what follows, so the page is still on it.
  await page.waitForFunction(() =>
    document.querySelectorAll('section.picture').length === 4);
  const future = new Date(Date.now() + 60000);
  utimesSync(join(scratch, 'changed.bmp'), future, future);
  unlinkSync(join(scratch, 'deleted.bmp'));
  expect('unread: the page shows that it is working',
    await page.locator('section.picture').first().locator('.working progress')
      .isVisible());
  let answered = 0;
  const started = Date.now();
  while (await page.locator('.working').count() > 0 &&
         Date.now() - started < 60000) {
    // The page answers something asked of it meanwhile.
    answered += await page.evaluate(() => 1);
    await new Promise((resolve) => { setTimeout(resolve, 50); });
  }
  const stall = await readStallMonitor(page);
  console.log(`unread: 5000 x 5000 converted in ${Date.now() - started} ms; ` +
    `the page's longest stall ${stall.gap.toFixed(0)} ms (timer gap), ` +
    `${stall.longTask.toFixed(0)} ms (long task); answered ${answered} times`);
  expect('unread: the page kept answering (stall under 300 ms)',
    stall.gap < 300 && stall.longTask < 300 && stall.ticks > 0,
    JSON.stringify(stall));

  const sections = await page.locator('section.picture').all();
  const missing = native(nativeTool, scratch, 'deleted.bmp');
  const unreadable = (name) =>
    missing.stdout.replace(/deleted/g, name.replace('.bmp', ''));
  expectEqual('unread: each file has its own outcome',
    await Promise.all(sections.map(lines)),
    [[expected[0].stdout], [unreadable('changed.bmp')],
      [unreadable('deleted.bmp')], [expected[1].stdout]]);
  for (const section of sections.slice(1, 3)) {
    expectEqual('unread: advice for a file that cannot be read',
      await adviceOf(section), [await template(page, 'advice-unreadable')]);
  }
  const got = await download(page, sections[0].locator('a[download]'));
  const hash = (bytes) => createHash('sha256').update(bytes).digest('hex');
  expect('unread: the 5000 x 5000 picture\'s bytes are the tool\'s',
    hash(got) === hash(expected[0].raw));
  expect('unread: the one after converts',
    (await download(page, sections[3].locator('a[download]'))).equals(expected[1].raw));
  const differ = await previewsDisagree(sections[0]);
  expectEqual('unread: the previews of a 5000 x 5000 picture agree', differ, 0);
  await checkIds(page, 'unread');
  await page.close();
  rmSync(large);
}

// A 10000 x 10000 picture (300 MB) in a browser of its own: the proportional
// set size of all its processes together, sampled from outside, stays under
// 1 GB while it converts.
async function memoryGroup() {
  const huge = join(scratch, 'huge.bmp');
  largeBitmap(huge, 10000, 10000);
  const browser = await launch(chromium, desktop);
  try {
    const page = await openPage(browser, 'memory');
    await page.waitForTimeout(500);
    const idle = browserPss(browser.profile);
    await installStallMonitor(page);
    const watch = watchPss(browser.profile);
    const started = Date.now();
    await choose(page, [huge], 120000);
    const { peak, samples } = watch.stop();
    const stall = await readStallMonitor(page);
    const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB`;
    console.log(`memory: 10000 x 10000 converted in ${Date.now() - started} ms; ` +
      `Pss ${mb(idle)} idle, at most ${mb(peak)} (${samples} samples); ` +
      `longest stall ${stall.gap.toFixed(0)} ms`);
    expect('memory: Pss under 1 GB while a 10000 x 10000 picture converts',
      peak > idle && peak < 1e9, mb(peak));
    expect('memory: the picture converted', (await page.locator('.size')
      .textContent()).startsWith('10000 × 10000 pixels, 200000000 bytes'));
  } finally {
    await browser.close();
    rmSync(huge, { force: true });
  }
}

const groups = {
  bmp: bmpGroup, decoded: decodedGroup, list: listGroup, layout: layoutGroup,
  unread: unreadGroup, memory: memoryGroup,
};
const unknown = only.filter((name) => !(name in groups));
if (unknown.length > 0) {
  console.log(`FAILED: no group ${unknown.join(', ')} (there are: ` +
    `${Object.keys(groups).join(', ')})`);
  process.exit(1);
}
let browser = null;
try {
  browser = await launch(chromium, desktop);
  for (const [name, group] of Object.entries(groups)) {
    if (only.length > 0 && !only.includes(name)) {
      continue;
    }
    const started = Date.now();
    try {
      await group(browser);
    } catch (error) {
      failures.push(`${name}: ${error.stack ?? error}`);
    }
    console.log(`${name}: ${Date.now() - started} ms`);
  }
} finally {
  await browser?.close();
  rmSync(scratch, { recursive: true, force: true });
}

if (failures.length) {
  console.log(`FAILED:\n${failures.join('\n')}`);
  process.exit(1);
}
console.log('the page printed and wrote what the native tool (and the ' +
  'Pillow route) did, at phone and desktop sizes, without stalling');
