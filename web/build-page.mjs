// Puts the page together: web/bravik.html with bravik.wasm (as base64) and
// the page's scripts written into it, so the result is one file that needs
// nothing else.
//
//   node web/build-page.mjs BRAVIK.wasm OUTPUT.html
import { readFileSync, writeFileSync } from 'node:fs';

const [wasm, output] = process.argv.slice(2);
const web = new URL('.', import.meta.url);
const read = (name) => readFileSync(new URL(name, web), 'utf8');
const parts = {
  '@BRAVIK_WASM_BASE64@': readFileSync(wasm).toString('base64'),
  '@WASI_JS@': read('wasi.js'),
  '@PAGE_JS@': read('page.js'),
};
let page = read('bravik.html');
for (const [marker, text] of Object.entries(parts)) {
  if (!page.includes(marker)) {
    throw new Error(`bravik.html has no ${marker}`);
  }
  page = page.replace(marker, () => text);
}
writeFileSync(output, page);
