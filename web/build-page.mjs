// Puts the page together: web/bravik.html with bravik.wasm (as base64) and
// the page's scripts written into it, so the result is one file that needs
// nothing else; its footer gets the version (project()'s, from CMake) and
// the licence, from LICENSE.
//
//   node web/build-page.mjs BRAVIK.wasm OUTPUT.html VERSION LICENSE
import { readFileSync, writeFileSync } from 'node:fs';

const [wasm, output, version, licenceFile] = process.argv.slice(2);
const web = new URL('.', import.meta.url);
const read = (name) => readFileSync(new URL(name, web), 'utf8');
const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;')
  .replace(/>/g, '&gt;');
const licence = readFileSync(licenceFile, 'utf8').trimEnd();
const copyright = licence.split('\n').find((line) => line.startsWith('Copyright'));
if (!version || !copyright) {
  throw new Error('usage: build-page.mjs BRAVIK.wasm OUTPUT.html VERSION LICENSE');
}
const parts = {
  '@BRAVIK_WASM_BASE64@': readFileSync(wasm).toString('base64'),
  '@WASI_JS@': read('wasi.js'),
  '@PAGE_JS@': read('page.js'),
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
