// Puts the page together: web/bravik.html with bravik-page.wasm (as base64)
// and the page's scripts written into it, so the result is one file that
// needs nothing else. The worker's script goes in as text, from which the
// page makes the worker. The footer gets the version (project()'s, from
// CMake) and the licence, from LICENSE.
//
//   node web/build-page.mjs BRAVIK-PAGE.wasm OUTPUT.html VERSION LICENSE
import { readFileSync, writeFileSync } from 'node:fs';

const [wasm, output, version, licenceFile] = process.argv.slice(2);
const web = new URL('.', import.meta.url);
const read = (name) => readFileSync(new URL(name, web), 'utf8');
const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;')
  .replace(/>/g, '&gt;');
const licence = readFileSync(licenceFile, 'utf8').trimEnd();
const copyright = licence.split('\n').find((line) => line.startsWith('Copyright'));
if (!version || !copyright) {
  throw new Error('usage: build-page.mjs BRAVIK-PAGE.wasm OUTPUT.html VERSION LICENSE');
}
const script = (name) => {
  const text = read(name);
  // Inside a <script> element, this would end it.
  if (/<\/script/i.test(text)) {
    throw new Error(`${name} holds "</script"`);
  }
  return text;
};
const parts = {
  '@BRAVIK_WASM_BASE64@': readFileSync(wasm).toString('base64'),
  '@WORKER_JS@': script('worker.js'),
  '@ZIP_JS@': script('zip.js'),
  '@PAGE_JS@': script('page.js'),
  '@BRAVIK_VERSION@': escape(version),
  '@BRAVIK_COPYRIGHT@': escape(copyright),
  '@LICENSE@': escape(licence),
};
let page = read('bravik.html');
for (const [marker, text] of Object.entries(parts)) {
  if (!page.includes(marker)) {
    throw new Error(`bravik.html has no ${marker}`);
  }
  page = page.replace(marker, () => text);
}
writeFileSync(output, page);
