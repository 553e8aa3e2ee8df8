// The page: each chosen or dropped picture is converted by bravik.wasm,
// exactly as `bravik NAME.bmp NAME.raw` would convert it, and shown with the
// tool's own lines, a download of the result and a preview of it.
'use strict';

const wasmBytes = Uint8Array.from(atob(BRAVIK_WASM_BASE64),
  (c) => c.charCodeAt(0));
// The converter uses WebAssembly's SIMD instructions, which every current
// browser has (Chrome and Edge 91, Firefox 89, Safari 16.4 and later).
if (!WebAssembly.validate(wasmBytes)) {
  document.getElementById('results').textContent = 'This browser cannot ' +
    'run the converter: it needs WebAssembly with SIMD (Chrome or Edge 91, ' +
    'Firefox 89, Safari 16.4 or later).';
}
const wasmModule = new WebAssembly.Module(wasmBytes);
const converted = 'Image converted successfully';

// NAME.bmp gives NAME.raw; any other name gets .raw added, so the output
// never takes the picture's own name.
function rawName(name) {
  return name.replace(/\.bmp$/i, '') + '.raw';
}

// Width and height as the headers give them (rows in either order).
function pictureSize(bmp) {
  const header = new DataView(bmp.buffer, bmp.byteOffset, bmp.byteLength);
  if (bmp.length < 26) {
    return null;
  }
  if (header.getUint32(14, true) === 12) {
    return [header.getUint16(18, true), header.getUint16(20, true)];
  }
  return [header.getInt32(18, true), Math.abs(header.getInt32(22, true))];
}

// Each RGB565 word widened back to 8 bits a component, the high bits
// repeated into the low ones, as a display shows it.
function drawRgb565(canvas, words, width, height) {
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  const image = context.createImageData(width, height);
  for (let i = 0; i < width * height; ++i) {
    const word = words[2 * i] | (words[2 * i + 1] << 8);
    const red = word >> 11;
    const green = (word >> 5) & 0x3f;
    const blue = word & 0x1f;
    image.data.set([(red << 3) | (red >> 2), (green << 2) | (green >> 4),
      (blue << 3) | (blue >> 2), 255], 4 * i);
  }
  context.putImageData(image, 0, 0);
}

function element(tag, properties = {}, children = []) {
  const made = Object.assign(document.createElement(tag), properties);
  made.append(...children);
  return made;
}

function applyZoom(zoom) {
  for (const view of document.querySelectorAll('.views img, .views canvas')) {
    view.style.width = `${view.dataset.width * zoom}px`;
  }
}

async function show(file) {
  const bmp = new Uint8Array(await file.arrayBuffer());
  const output = rawName(file.name);
  const files = new Map([[file.name, { data: bmp, size: bmp.length }]]);
  const run = runWasi(wasmModule, ['bravik', file.name, output], files);
  const result = files.get(output);
  const ok = run.stdout.endsWith(converted);

  const section = element('section', { className: 'picture' },
    [element('h2', { textContent: file.name }),
      element('pre', { textContent: run.stdout })]);
  document.getElementById('results').append(section);
  if (!ok) {
    section.classList.add('refused');
    section.append(document.getElementById('advice').cloneNode(true));
    return;
  }
  const words = result.data.slice(0, result.size);
  const [width, height] = pictureSize(bmp);
  const link = element('a', {
    download: output,
    href: URL.createObjectURL(new Blob([words])),
    textContent: `Download ${output}`,
  });
  section.append(element('p', { className: 'size' },
    [`${width} × ${height} pixels, ${words.length} bytes of RGB565: `, link]));
  if (words.length === 0 || words.length !== 2 * width * height) {
    return;
  }
  const original = element('img', {
    src: URL.createObjectURL(file),
    alt: `${file.name} as it was`,
  });
  const preview = element('canvas', { title: `${file.name} in RGB565` });
  drawRgb565(preview, words, width, height);
  for (const view of [original, preview]) {
    view.dataset.width = width;
  }
  section.append(element('div', { className: 'views' }, [
    element('figure', {}, [original, element('figcaption',
      { textContent: 'As it was' })]),
    element('figure', {}, [preview, element('figcaption',
      { textContent: 'As RGB565 shows it' })]),
  ]));
  applyZoom(document.getElementById('zoom').value);
}

async function showAll(files) {
  for (const file of files) {
    await show(file);
  }
}

document.getElementById('files').addEventListener('change', (event) => {
  showAll(Array.from(event.target.files));
  event.target.value = '';
});
document.getElementById('zoom').addEventListener('change', (event) => {
  applyZoom(event.target.value);
});
document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', (event) => {
  event.preventDefault();
  showAll(Array.from(event.dataTransfer.files));
});
