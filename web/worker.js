// The page's worker: converts the chosen pictures one at a time with
// bravik-page.wasm (web/platform_web.cpp), off the page's thread, so the
// page keeps answering while a large picture converts.
//
// The module reads the picture through `read` at the offsets it asks for,
// a slice of the file at a time, and hands its output to `write` front to
// back; the output is kept as a list of blobs, so no more than one chunk of
// it is ever held here. Whatever the picture's size, this worker keeps the
// module's fixed block, one slice of the picture, one chunk of output and
// two small previews.
//
// A picture the converter refuses for a reason the browser can mend (not a
// BMP, another bit count, compressed) is decoded by the browser, written as
// a 24-bit BMP on the fly (rows are made, a strip at a time, as the
// converter reads them) and converted by the same converter. The browser
// holds such a picture decoded, four bytes a pixel, while it converts.
// Pixels that are not opaque are blended over the background colour the
// page shows.
//
// Messages in: { wasm } once, then { id, file, side, background } per
// picture, one at a time: `side` bounds the previews (in pixels), and
// `background` is [red, green, blue]. Messages out: { id, stage, done } while
// working (`done` a fraction, or null when unknown), then { id, result }, or
// { id, failure } if this worker itself failed on the picture.
'use strict';

// The outcomes this worker tells apart (numbered as in src/outcome.h; the
// module checks these numbers when it is built).
const outcome = {
  converted: 0,
  cantOpenInput: 1,
  cantReadInput: 2,
  notBmp: 6,
  wrongBitCount: 7,
  tooLarge: 8,
  compressed: 9,
  truncated: 10,
  cantWrite: 11,
};
// Refusals that a picture the browser opens can get past.
const mendable =
  new Set([outcome.notBmp, outcome.wrongBitCount, outcome.compressed]);

// The output is gathered this many bytes at a time before it becomes a blob;
// a decoded picture is drawn about this many bytes of pixels at a time.
const chunkBytes = 4 << 20;
const stripBytes = 4 << 20;
// Progress is told at most this often (milliseconds).
const progressEvery = 100;

// NAME.bmp gives NAME.raw; any other name gets .raw added, so the output
// never takes the picture's own name. The BMP written from a decoded picture
// is named for the picture, its extension dropped: NAME-24bit.bmp.
const rawName = (name) => `${name.replace(/\.bmp$/i, '')}.raw`;
const pictureName =
  /\.(bmp|dib|png|apng|jpe?g|jfif|pjpeg|pjp|gif|webp|avif|ico|cur|tiff?)$/i;
const bmpName = (name) => `${name.replace(pictureName, '')}-24bit.bmp`;

let core = null; // the module's exports
let job = null; // the conversion under way: { input, output }

function startCore(wasm) {
  // An exception must not unwind through the module: each callback turns
  // one into the failure the module expects (-1).
  const guarded = (call) => (...args) => {
    try {
      return call(...args);
    } catch {
      return -1;
    }
  };
  const imports = {
    bravik: {
      read: guarded((data, size, offset) =>
        job.input.read(new Uint8Array(core.memory.buffer, data, size), offset)),
      write: guarded((pieces, count, offset) =>
        job.output.write(pieces, count, offset)),
      set_output_size: guarded((size) => job.output.resize(size)),
    },
  };
  const instance =
    new WebAssembly.Instance(new WebAssembly.Module(wasm), imports);
  core = instance.exports;
  core._initialize();
}

function cString(pointer) {
  const memory = new Uint8Array(core.memory.buffer);
  const end = memory.indexOf(0, pointer);
  return new TextDecoder().decode(memory.subarray(pointer, end));
}

// CRC-32 (as zip files use it), carried across calls.
const crcTable = Uint32Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) {
    c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return c;
});
function crc32(crc, bytes) {
  let c = ~crc;
  for (let i = 0; i < bytes.length; ++i) {
    c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  }
  return ~c >>> 0;
}

// Which pixels the previews show: the whole picture when its longer side
// fits in `side`, else evenly spaced rows and columns, the picture's shape
// kept. Never more pixels than the picture has.
class Sampling {
  constructor(width, height, side) {
    const scale = Math.min(1, side / Math.max(width, height));
    this.width = Math.max(1, Math.round(width * scale));
    this.height = Math.max(1, Math.round(height * scale));
    const spread = (count, total) => Int32Array.from({ length: count },
      (_, i) => Math.floor((i + 0.5) * total / count));
    this.columns = spread(this.width, width);
    this.rows = spread(this.height, height);
  }
}

// The RGB565 preview, taken from the output as it is written: the two bytes
// of each shown pixel, wherever the pieces split them.
class OutputPreview {
  constructor(sampling, width) {
    this.sampling = sampling;
    this.rowBytes = 2 * width;
    this.words = new Uint8Array(2 * sampling.width * sampling.height);
    this.rowOf = new Map(Array.from(sampling.rows, (row, i) => [row, i]));
  }

  take(bytes, offset) {
    const { columns, width } = this.sampling;
    const end = offset + bytes.length;
    const lastRow = Math.floor((end - 1) / this.rowBytes);
    for (let row = Math.floor(offset / this.rowBytes); row <= lastRow; ++row) {
      const shown = this.rowOf.get(row);
      if (shown === undefined) {
        continue;
      }
      const start = row * this.rowBytes;
      for (let i = 0; i < width; ++i) {
        for (let k = 0; k < 2; ++k) {
          const at = start + 2 * columns[i] + k;
          if (at >= offset && at < end) {
            this.words[2 * (shown * width + i) + k] = bytes[at - offset];
          }
        }
      }
    }
  }

  // Each word widened back to 8 bits a component, the high bits repeated
  // into the low ones, as a display shows it.
  rgba() {
    const count = this.words.length / 2;
    const rgba = new Uint8ClampedArray(4 * count);
    for (let i = 0; i < count; ++i) {
      const word = this.words[2 * i] | (this.words[2 * i + 1] << 8);
      const red = word >> 11;
      const green = (word >> 5) & 0x3f;
      const blue = word & 0x1f;
      rgba[4 * i] = (red << 3) | (red >> 2);
      rgba[4 * i + 1] = (green << 2) | (green >> 4);
      rgba[4 * i + 2] = (blue << 3) | (blue >> 2);
      rgba[4 * i + 3] = 255;
    }
    return rgba;
  }
}

// The output: chunks of bytes turned into blobs as they fill, its CRC-32
// and its preview kept as it grows. It is only ever written front to back.
class Output {
  constructor(side) {
    this.side = side;
    this.blobs = [];
    this.chunk = new Uint8Array(chunkBytes);
    this.used = 0;
    this.size = 0;
    this.crc = 0;
    this.preview = null;
  }

  write(pieces, count, offset) {
    if (offset !== this.size) {
      return -1;
    }
    // Pixels come only once the headers have been read and judged.
    this.preview ??= new OutputPreview(new Sampling(core.bravik_width(),
      Math.abs(core.bravik_height()), this.side), core.bravik_width());
    const memory = core.memory.buffer;
    const table = new DataView(memory);
    let written = 0;
    for (let i = 0; i < count; ++i) {
      const bytes = new Uint8Array(memory, table.getUint32(pieces + 8 * i, true),
        table.getUint32(pieces + 8 * i + 4, true));
      this.preview.take(bytes, this.size);
      this.append(bytes);
      written += bytes.length;
    }
    return written;
  }

  append(bytes) {
    this.crc = crc32(this.crc, bytes);
    this.size += bytes.length;
    for (let from = 0; from < bytes.length;) {
      const taken = Math.min(bytes.length - from, chunkBytes - this.used);
      this.chunk.set(bytes.subarray(from, from + taken), this.used);
      this.used += taken;
      from += taken;
      if (this.used === chunkBytes) {
        this.flush();
      }
    }
  }

  flush() {
    if (this.used > 0) {
      this.blobs.push(new Blob([this.chunk.subarray(0, this.used)]));
      this.used = 0;
    }
  }

  // Cuts the output to `size` bytes (or extends it with zeros).
  resize(size) {
    if (size >= this.size) {
      this.append(new Uint8Array(size - this.size));
      return;
    }
    this.flush();
    const kept = new Blob(this.blobs).slice(0, size);
    this.blobs = size > 0 ? [kept] : [];
    this.size = size;
    this.crc = 0;
    const reader = new FileReaderSync();
    for (let at = 0; at < size; at += chunkBytes) {
      this.crc = crc32(this.crc, new Uint8Array(
        reader.readAsArrayBuffer(kept.slice(at, at + chunkBytes))));
    }
  }

  blob() {
    this.flush();
    return new Blob(this.blobs, { type: 'application/octet-stream' });
  }
}

// Tells the page how far a job has come, no more often than progressEvery.
class Progress {
  constructor(id) {
    this.id = id;
    this.last = 0;
  }

  tell(stage, done, now = false) {
    const time = performance.now();
    if (now || time - this.last >= progressEvery) {
      this.last = time;
      postMessage({ id: this.id, stage, done });
    }
  }
}

// A chosen file, read a slice at a time.
class FileInput {
  constructor(file, progress) {
    this.file = file;
    this.size = file.size;
    this.progress = progress;
    this.taken = 0;
    this.reader = new FileReaderSync();
  }

  // A file changed or deleted since it was chosen fails to read (the page
  // has asked for its size, which pins the file as it was then).
  read(into, offset) {
    if (offset >= this.size) {
      return 0;
    }
    const bytes = new Uint8Array(this.reader.readAsArrayBuffer(
      this.file.slice(offset, offset + into.length)));
    into.set(bytes);
    this.taken += bytes.length;
    this.progress?.tell('Converting',
      this.size > 0 ? Math.min(1, this.taken / this.size) : null);
    return bytes.length;
  }
}

// A decoded picture as a 24-bit BMP, rows stored top row first, made as it
// is read: a strip of rows is drawn from the decoded picture when a read
// first reaches it. Pixels that are not opaque are blended over
// `background`: each colour component is c * a / 255 + b * (255 - a) / 255
// (a the pixel's alpha), so a transparent pixel takes the background's colour
// and an opaque one keeps its own.
class DecodedPicture {
  constructor(bitmap, background, progress) {
    this.bitmap = bitmap;
    this.background = background;
    this.progress = progress;
    this.width = bitmap.width;
    this.height = bitmap.height;
    this.stride = (3 * this.width + 3) & ~3;
    this.size = 54 + this.stride * this.height;
    this.header = new Uint8Array(54);
    const header = new DataView(this.header.buffer);
    this.header.set([0x42, 0x4d]); // "BM"
    header.setUint32(2, Math.min(this.size, 0xffffffff), true);
    header.setUint32(10, 54, true); // the pixels follow the headers
    header.setUint32(14, 40, true); // a Windows information header
    header.setInt32(18, this.width, true);
    header.setInt32(22, -this.height, true); // top row first
    header.setUint16(26, 1, true); // planes
    header.setUint16(28, 24, true); // bits per pixel
    header.setUint32(34, Math.min(this.stride * this.height, 0xffffffff),
      true);
    this.stripRows = Math.max(1, Math.min(this.height,
      Math.floor(stripBytes / (4 * Math.max(1, this.width)))));
    this.strip = null; // the rows from `stripFirst` on, as stored
    this.stripFirst = -1;
    this.canvas = null;
    this.seenRows = 0; // rows looked at for transparency
    this.notOpaque = 0; // pixels among them that are not opaque
    this.error = null; // what went wrong in drawing, if anything
  }

  read(into, offset) {
    try {
      return this.take(into, offset);
    } catch (error) {
      this.error ??= error;
      throw error;
    }
  }

  take(into, offset) {
    let done = 0;
    while (done < into.length && offset + done < this.size) {
      const at = offset + done;
      let from;
      if (at < 54) {
        from = this.header.subarray(at);
      } else {
        const row = Math.floor((at - 54) / this.stride);
        from = this.row(row).subarray(at - 54 - row * this.stride);
      }
      const count = Math.min(from.length, into.length - done);
      into.set(from.subarray(0, count), done);
      done += count;
    }
    this.progress?.tell('Converting', Math.min(1, (offset + done) / this.size));
    return done;
  }

  row(row) {
    if (this.stripFirst < 0 || row < this.stripFirst ||
        row >= this.stripFirst + this.stripRows) {
      this.draw(row - (row % this.stripRows));
    }
    const at = (row - this.stripFirst) * this.stride;
    return this.strip.subarray(at, at + this.stride);
  }

  draw(first) {
    const rows = Math.min(this.stripRows, this.height - first);
    this.canvas ??= new OffscreenCanvas(this.width, this.stripRows);
    const context = this.canvas.getContext('2d', { willReadFrequently: true });
    context.clearRect(0, 0, this.width, this.stripRows);
    context.drawImage(this.bitmap, 0, first, this.width, rows, 0, 0,
      this.width, rows);
    const rgba = context.getImageData(0, 0, this.width, rows).data;
    this.strip ??= new Uint8Array(this.stride * this.stripRows);
    this.strip.fill(0);
    const [red, green, blue] = this.background;
    const count = first + rows > this.seenRows;
    for (let y = 0; y < rows; ++y) {
      for (let x = 0; x < this.width; ++x) {
        const i = 4 * (y * this.width + x);
        const o = y * this.stride + 3 * x;
        const alpha = rgba[i + 3];
        if (alpha === 255) {
          this.strip[o] = rgba[i + 2];
          this.strip[o + 1] = rgba[i + 1];
          this.strip[o + 2] = rgba[i];
          continue;
        }
        const rest = 255 - alpha;
        this.strip[o] = Math.round((rgba[i + 2] * alpha + blue * rest) / 255);
        this.strip[o + 1] =
          Math.round((rgba[i + 1] * alpha + green * rest) / 255);
        this.strip[o + 2] = Math.round((rgba[i] * alpha + red * rest) / 255);
        if (count && first + y >= this.seenRows) {
          ++this.notOpaque;
        }
      }
    }
    if (count) {
      this.seenRows = first + rows;
    }
    this.stripFirst = first;
  }
}

// The picture as it was, at the previews' pixels: the rows shown, read from
// the converted BMP again (the chosen file, or the one written here, whose
// rows are drawn again). Null if that fails: the file may have changed since.
function inputPreview(input, sampling, info) {
  try {
    return readPreview(input, sampling, info);
  } catch {
    return null;
  }
}

function readPreview(input, sampling, info) {
  const stride = (3 * info.width + 3) & ~3;
  const rows = Math.abs(info.height);
  const rgba = new Uint8ClampedArray(4 * sampling.width * sampling.height);
  const row = new Uint8Array(3 * info.width);
  for (const [j, shown] of sampling.rows.entries()) {
    const stored = info.height < 0 ? shown : rows - 1 - shown;
    if (input.read(row, info.pixelOffset + stored * stride) !== row.length) {
      return null;
    }
    for (const [i, column] of sampling.columns.entries()) {
      const o = 4 * (j * sampling.width + i);
      rgba[o] = row[3 * column + 2];
      rgba[o + 1] = row[3 * column + 1];
      rgba[o + 2] = row[3 * column];
      rgba[o + 3] = 255;
    }
  }
  return rgba;
}

// One run of the converter, as `bravik INPUT_NAME OUTPUT_NAME` would run:
// the lines it prints and what the headers said.
function convert(input, inputName, outputName, side) {
  const output = new Output(side);
  job = { input, output };
  let number;
  try {
    number = core.bravik_convert(input.size);
  } finally {
    job = null;
  }
  return {
    inputName,
    lines: `Input file: ${inputName}\nOutput file: ${outputName}\n` +
      cString(core.bravik_line()),
    outcome: number,
    width: core.bravik_width(),
    height: core.bravik_height(),
    bitCount: core.bravik_bit_count(),
    pixelOffset: core.bravik_pixel_offset(),
    output,
  };
}

// The picture's format, from its first bytes, for the page to name.
function formatOf(file) {
  let head;
  try {
    head = new Uint8Array(new FileReaderSync().readAsArrayBuffer(
      file.slice(0, 16)));
  } catch {
    return null;
  }
  const text = (from, to) => String.fromCharCode(...head.subarray(from, to));
  const starts = (...bytes) => bytes.every((byte, i) => head[i] === byte);
  if (starts(0x89, 0x50, 0x4e, 0x47)) {
    return 'PNG';
  }
  if (starts(0xff, 0xd8, 0xff)) {
    return 'JPEG';
  }
  if (text(0, 4) === 'GIF8') {
    return 'GIF';
  }
  if (text(0, 4) === 'RIFF' && text(8, 12) === 'WEBP') {
    return 'WebP';
  }
  if (text(4, 8) === 'ftyp' && /^avi[fs]$/.test(text(8, 12))) {
    return 'AVIF';
  }
  if (text(0, 2) === 'BM') {
    return 'BMP';
  }
  if (starts(0, 0, 1, 0) || starts(0, 0, 2, 0)) {
    return 'ICO';
  }
  if (text(0, 4) === 'II*\0' || text(0, 4) === 'MM\0*') {
    return 'TIFF';
  }
  return null;
}

// The outcome of one picture for the page: the runs of the converter, the
// path taken, the output and the previews.
async function convertPicture({ id, file, side, background }) {
  const progress = new Progress(id);
  const output = rawName(file.name);
  let input = new FileInput(file, progress);
  const runs = [convert(input, file.name, output, side)];
  const result = { name: file.name, rawName: output, runs: [] };
  const transfer = [];
  let bitmap = null;
  try {
    // Decoding needs a canvas in the worker (Firefox 105 and later).
    if (mendable.has(runs[0].outcome) &&
        typeof OffscreenCanvas === 'function') {
      progress.tell('Decoding', null, true);
      try {
        bitmap = await createImageBitmap(file,
          { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      } catch {
        // Not a picture this browser opens: the refusal stands.
      }
    }
    if (bitmap) {
      const picture = new DecodedPicture(bitmap, background, progress);
      const written = bmpName(file.name);
      runs.push(convert(picture, written, output, side));
      // Drawing failed (short of memory, say): that is the page's fault,
      // not a file that could not be read.
      if (picture.error) {
        throw picture.error;
      }
      result.decoded = {
        format: formatOf(file), bmpName: written, notOpaque: picture.notOpaque,
      };
      input = picture;
    }
    const last = runs[runs.length - 1];
    if (last.outcome === outcome.converted) {
      result.raw = {
        blob: last.output.blob(), size: last.output.size, crc: last.output.crc,
      };
      const preview = last.output.preview;
      if (preview) {
        input.progress = null;
        progress.tell('Drawing the previews', null, true);
        const { width, height } = preview.sampling;
        const asItWas = inputPreview(input, preview.sampling, last);
        const inRgb565 = preview.rgba();
        result.preview = { width, height, asItWas, inRgb565 };
        transfer.push(inRgb565.buffer);
        if (asItWas) {
          transfer.push(asItWas.buffer);
        }
      }
    }
  } finally {
    bitmap?.close();
  }
  result.runs = runs.map(({ output: _, ...run }) => run);
  postMessage({ id, result }, transfer);
}

let queue = Promise.resolve();
onmessage = ({ data }) => {
  if (data.wasm) {
    startCore(data.wasm);
    return;
  }
  // A fault here must still end the job, so the page can go on.
  queue = queue.then(() => convertPicture(data)).catch((error) => {
    postMessage({ id: data.id, failure: String(error?.message ?? error) });
  });
};
