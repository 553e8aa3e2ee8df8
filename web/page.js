// The page: each chosen or dropped picture is converted in a worker
// (web/worker.js) by the tool's own converter, one after the other, and
// listed with the tool's lines, a download of the result and previews of the
// picture as it was and as RGB565 shows it; "Download all" gives every
// result in one zip (web/zip.js).
'use strict';

const wasmBytes = Uint8Array.from(atob(BRAVIK_WASM_BASE64),
  (c) => c.charCodeAt(0));
const byId = (id) => document.getElementById(id);
const results = byId('results');
const summary = byId('summary');
const chosen = byId('chosen');
const nothingChosen = chosen.textContent;

// The outcomes the page tells apart (src/outcome.h numbers them).
const outcome = {
  cantOpenInput: 1, cantReadInput: 2, notBmp: 6, wrongBitCount: 7,
  tooLarge: 8, compressed: 9, truncated: 10, cantWrite: 11,
};

// Every picture listed: { id, file, section, state, background, raw, urls },
// its state 'waiting', 'working', 'converted', 'refused' or 'failed'.
const items = [];
let waiting = [];
let current = null;
let nextId = 1;
let worker = null;
let zipUrl = null;
const workerUrl = URL.createObjectURL(new Blob(
  [byId('worker-source').textContent], { type: 'text/javascript' }));

function element(tag, properties = {}, children = []) {
  const made = Object.assign(document.createElement(tag), properties);
  made.append(...children);
  return made;
}

function updateSummary() {
  const count = (state) => items.filter((item) => item.state === state).length;
  const left = count('waiting') + count('working');
  const failed = count('failed');
  summary.textContent = items.length === 0 ? 'No pictures yet.'
    : `${count('converted')} converted, ${count('refused')} refused` +
      (failed ? `, ${failed} failed` : '') + (left ? `, ${left} to go` : '');
  byId('download-all').disabled = count('converted') === 0;
  byId('clear').disabled = items.length === 0;
}

function setWorking(item, stage, done) {
  const bar = element('progress', { max: 1 });
  if (done !== null) {
    bar.value = done;
  }
  const text = done === null ? `${stage}…`
    : `${stage}… ${Math.floor(100 * done)}%`;
  item.section.querySelector('.working').replaceChildren(bar, ` ${text}`);
}

// The size of the previews the worker draws: about the column's width in
// the screen's own pixels, and never more than 1024 on a side.
function previewSide() {
  return Math.max(256, Math.min(1024,
    Math.ceil(results.clientWidth * (window.devicePixelRatio || 1))));
}

function startWorker() {
  const made = new Worker(workerUrl);
  made.onmessage = ({ data }) => {
    if (!current || data.id !== current.id) {
      return;
    }
    if (data.stage) {
      setWorking(current, data.stage, data.done);
    } else if (data.result) {
      finish((item) => showResult(item, data.result));
    } else {
      finish((item) => showFailure(item, data.failure));
    }
  };
  // A fault that ends the worker ends only the picture it was on.
  made.onerror = (event) => {
    event.preventDefault();
    made.terminate();
    worker = null;
    if (current) {
      finish((item) => showFailure(item, event.message));
    }
  };
  made.postMessage({ wasm: wasmBytes });
  return made;
}

function finish(show) {
  const item = current;
  current = null;
  item.section.querySelector('.working')?.remove();
  show(item);
  item.section.scrollIntoView({ block: 'nearest' });
  updateSummary();
  next();
}

function next() {
  if (current || waiting.length === 0) {
    return;
  }
  current = waiting.shift();
  current.state = 'working';
  const colour = byId('background').value;
  current.background = colour;
  setWorking(current, 'Converting', null);
  updateSummary();
  try {
    worker ??= startWorker();
    worker.postMessage({
      id: current.id,
      file: current.file,
      side: previewSide(),
      background: [1, 3, 5].map((at) =>
        parseInt(colour.slice(at, at + 2), 16)),
    });
  } catch (error) {
    finish((item) => showFailure(item, error.message));
  }
}

function add(files, how) {
  const list = Array.from(files);
  if (list.length === 0) {
    return;
  }
  const shown = list.slice(0, 3).map((file) => file.name).join(', ');
  chosen.textContent = `${how}: ${shown}` +
    (list.length > 3 ? ` and ${list.length - 3} more` : '');
  for (const file of list) {
    // Asking for the size now pins the file as it is: if it is changed or
    // deleted before its turn, reading it fails instead of finding nothing.
    const size = file.size < 1e6 ? `${Math.ceil(file.size / 1e3)} kB`
      : `${(file.size / 1e6).toFixed(1)} MB`;
    const section = element('section', { className: 'picture' }, [
      element('h2', { textContent: file.name }),
      element('p', { className: 'working', textContent: `Waiting (${size})` }),
    ]);
    results.append(section);
    const item = { id: nextId++, file, section, state: 'waiting', urls: [] };
    items.push(item);
    waiting.push(item);
  }
  updateSummary();
  next();
}

function adviceFor(result) {
  switch (result.runs[result.runs.length - 1].outcome) {
    case outcome.cantOpenInput:
    case outcome.cantReadInput:
      return 'advice-unreadable';
    case outcome.notBmp:
      return 'advice-not-a-picture';
    case outcome.wrongBitCount:
    case outcome.compressed:
      return 'advice-24-bit';
    case outcome.tooLarge:
      return 'advice-too-large';
    case outcome.truncated:
      return 'advice-truncated';
    case outcome.cantWrite:
      return 'advice-no-room';
    default:
      return null;
  }
}

function pathTaken(item, result) {
  const { format, bmpName, notOpaque } = result.decoded;
  const from = format ? ` from ${format}` : '';
  const blended = notOpaque === 0 ? ''
    : `; ${notOpaque} ${notOpaque === 1 ? 'pixel that was' : 'pixels that were'}` +
      ` not opaque blended over ${item.background}`;
  return `Converted another way: decoded by the browser${from}, written as ` +
    `${bmpName} (24 bits per pixel${blended}) and converted from that:`;
}

function canvasOf(rgba, width, height, title) {
  const canvas = element('canvas', { width, height, title });
  canvas.getContext('2d').putImageData(new ImageData(rgba, width, height),
    0, 0);
  return canvas;
}

function showResult(item, result) {
  const { section } = item;
  const [first, second] = result.runs;
  section.append(element('pre', { className: 'lines',
    textContent: first.lines }));
  if (result.decoded) {
    section.append(
      element('p', { className: 'path', textContent: pathTaken(item, result) }),
      element('pre', { className: 'lines', textContent: second.lines }));
  }
  if (!result.raw) {
    item.state = 'refused';
    section.classList.add('refused');
    const advice = adviceFor(result);
    if (advice) {
      section.append(byId(advice).content.cloneNode(true));
    }
    return;
  }
  item.state = 'converted';
  item.raw = { name: result.rawName, ...result.raw };
  const last = result.runs[result.runs.length - 1];
  const width = last.width;
  const height = Math.abs(last.height);
  const href = URL.createObjectURL(result.raw.blob);
  item.urls.push(href);
  section.append(element('p', { className: 'size' }, [
    `${width} × ${height} pixels, ${result.raw.size} bytes of RGB565: `,
    element('a', { download: result.rawName, href,
      textContent: `Download ${result.rawName}` }),
  ]));
  const { preview } = result;
  if (!preview) {
    return;
  }
  const figures = [];
  if (preview.asItWas) {
    figures.push(element('figure', {}, [
      canvasOf(preview.asItWas, preview.width, preview.height,
        `${result.name} as it was`),
      element('figcaption', { textContent: 'As it was' })]));
  }
  figures.push(element('figure', {}, [
    canvasOf(preview.inRgb565, preview.width, preview.height,
      `${result.name} in RGB565`),
    element('figcaption', { textContent: 'As RGB565 shows it' })]));
  section.append(element('div', { className: 'views' }, figures));
  if (preview.width < width) {
    section.append(element('p', { className: 'sampled',
      textContent: `Previews drawn from ${preview.width} × ` +
        `${preview.height} of its pixels, evenly spaced.` }));
  }
  layout(section);
}

function showFailure(item, message) {
  item.state = 'failed';
  item.section.classList.add('refused');
  item.section.append(element('pre', { className: 'lines',
    textContent: `The page failed on this picture: ${message}\n` }));
}

// Each preview at the zoom chosen: N× draws every preview pixel as N × N
// pixels of the page; "fit" makes it as wide as its column, enlarged by a
// whole number so its pixels stay square and crisp.
function layout(within = results) {
  const zoom = byId('zoom').value;
  for (const canvas of within.querySelectorAll('.views canvas')) {
    let scale = Number(zoom);
    if (zoom === 'fit') {
      // The column's width, less the canvas's border.
      scale = (canvas.parentElement.clientWidth - 2) / canvas.width;
      if (scale >= 1) {
        scale = Math.floor(scale);
      }
    }
    canvas.style.width = `${canvas.width * scale}px`;
    canvas.classList.toggle('enlarged', scale > 1);
  }
}

let laidOutWidth = 0;
new ResizeObserver(() => {
  if (results.clientWidth !== laidOutWidth) {
    laidOutWidth = results.clientWidth;
    layout();
  }
}).observe(results);

if (!WebAssembly.validate(wasmBytes)) {
  // The converter uses WebAssembly's SIMD instructions, which every current
  // browser has (Chrome and Edge 91, Firefox 89, Safari 16.4 and later).
  summary.textContent = 'This browser cannot run the converter: it needs ' +
    'WebAssembly with SIMD (Chrome or Edge 91, Firefox 89, Safari 16.4 or ' +
    'later).';
  byId('files').disabled = true;
}

byId('files').addEventListener('change', (event) => {
  add(event.target.files, 'Chosen');
  event.target.value = '';
});
byId('zoom').addEventListener('change', () => layout());
byId('clear').addEventListener('click', () => {
  // Conversions not yet finished are dropped with the list.
  worker?.terminate();
  worker = null;
  current = null;
  waiting = [];
  for (const item of items) {
    item.urls.forEach((url) => URL.revokeObjectURL(url));
  }
  items.length = 0;
  results.replaceChildren();
  chosen.textContent = nothingChosen;
  updateSummary();
});
byId('download-all').addEventListener('click', () => {
  const done = items.filter((item) => item.raw);
  const names = uniqueNames(done.map((item) => item.raw.name));
  const zip = makeZip(done.map(({ raw }, i) =>
    ({ name: names[i], blob: raw.blob, size: raw.size, crc: raw.crc })));
  if (zipUrl) {
    URL.revokeObjectURL(zipUrl);
  }
  zipUrl = URL.createObjectURL(zip);
  const link = element('a', { download: 'bravik-rgb565.zip', href: zipUrl });
  document.body.append(link);
  link.click();
  link.remove();
});
document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', (event) => {
  event.preventDefault();
  add(event.dataTransfer.files, 'Dropped');
});
