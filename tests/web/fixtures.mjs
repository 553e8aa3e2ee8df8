// Pictures for the page's tests and screenshots, and what the native tool
// and Pillow make of them.
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, openSync, readFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';

// Debian's Python, which has Pillow (python3-pil); another python3 first on
// PATH may lack it.
export const python = process.env.BRAVIK_PYTHON ?? '/usr/bin/python3';

export function havePillow() {
  try {
    execFileSync(python, ['-c', 'import PIL'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// Runs `script` under Python with Pillow, with `args` as sys.argv[1:].
export function pillow(script, ...args) {
  return execFileSync(python, ['-c', `import sys\nfrom PIL import Image\n${script}`,
    ...args], { encoding: 'utf8' });
}

// The Pillow route for a picture the tool refuses: Pillow opens it and
// writes it as a 24-bit BMP (the alpha channel dropped, colours as stored).
export function pillowBmp(input, output) {
  pillow('Image.open(sys.argv[1]).convert("RGB").save(sys.argv[2], "BMP")',
    input, output);
}

// A BMP with a 40-byte header: `pixels` top row first, blue-green-red (and
// a fourth byte for 32 bits), rows stored bottom row first unless `topDown`.
export function bitmap(width, height, bitCount, pixels, topDown = false) {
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

// Varied bytes, the same on every run: each `salt` gives its own.
export function colours(count, salt = 12345) {
  const bytes = Buffer.alloc(count);
  let state = salt;
  for (let i = 0; i < count; ++i) {
    state = (state * 1103515245 + 12345) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
}

// A large 24-bit BMP (rows stored bottom row first) written straight to
// `path`: seven different rows over and over, so that no two neighbouring
// rows, and no two blocks the converter reads, are alike.
export function largeBitmap(path, width, height) {
  const stride = (width * 3 + 3) & ~3;
  const header = bitmap(width, 0, 24, Buffer.alloc(0));
  header.writeUInt32LE(Math.min(54 + stride * height, 0xffffffff), 2);
  header.writeInt32LE(height, 22);
  header.writeUInt32LE(stride * height, 34);
  const rows = 7;
  const pattern = colours(stride * rows, width ^ height);
  const batch = Buffer.concat(Array(Math.ceil(4e6 / pattern.length)).fill(pattern));
  const fd = openSync(path, 'w');
  try {
    writeSync(fd, header);
    for (let left = stride * height; left > 0;) {
      left -= writeSync(fd, batch, 0, Math.min(left, batch.length));
    }
  } finally {
    closeSync(fd);
  }
}

// NAME.bmp gives NAME.raw, any other name gets .raw added, as the page names
// its outputs.
export const rawName = (name) => name.replace(/\.bmp$/i, '') + '.raw';

// What the native tool prints and writes for `bravik INPUT OUTPUT` run in
// `folder`, as a user would: relative names. `raw` is null when it refused.
export function native(tool, folder, input, output = rawName(input)) {
  const stdout = execFileSync(tool, [input, output],
    { cwd: folder, encoding: 'utf8' });
  const converted = stdout.endsWith('Image converted successfully');
  return { stdout, raw: converted ? readFileSync(join(folder, output)) : null };
}

export const haveImageMagick = () => existsSync('/usr/bin/convert');
