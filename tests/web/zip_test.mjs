// web/zip.js under Node.js, its archives read back by Python's zipfile: the
// names made unique, and every member's name, bytes, date and permissions,
// with and without the ZIP64 records that 4 GiB of members would need
// (forced here, as no test writes 4 GiB).
//
//   node zip_test.mjs
//
// Exits 77 (skipped) where /usr/bin/python3 is missing, unless CI=true.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { crc32 } from 'node:zlib';

import { unavailable } from './browser.mjs';
import { colours, python } from './fixtures.mjs';

const { makeZip, uniqueNames } = new Function(
  `${readFileSync(new URL('../../web/zip.js', import.meta.url), 'utf8')}
return { makeZip, uniqueNames };`)();

const failures = [];
function expectEqual(what, actual, expected) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    failures.push(`${what}:\n  got:      ${JSON.stringify(actual)}\n` +
      `  expected: ${JSON.stringify(expected)}`);
  }
}

const names = [
  [['a.raw', 'b.raw'], ['a.raw', 'b.raw']],
  [['a.raw', 'a.raw', 'a.raw'], ['a.raw', 'a (2).raw', 'a (3).raw']],
  // Letter case does not tell files apart on Windows or macOS.
  [['Photo.raw', 'photo.raw'], ['Photo.raw', 'photo (2).raw']],
  // A name given later keeps it; the name made for a repeat steps past it.
  [['a.raw', 'a.raw', 'a (2).raw'], ['a.raw', 'a (3).raw', 'a (2).raw']],
  [['notes', 'notes', '.raw', '.raw'], ['notes', 'notes (2)', '.raw', '.raw (2)']],
];
for (const [given, unique] of names) {
  expectEqual(`uniqueNames(${JSON.stringify(given)})`, uniqueNames(given), unique);
}

try {
  execFileSync(python, ['-c', 'import zipfile']);
} catch {
  unavailable(`no ${python}`);
}
const scratch = mkdtempSync(join(tmpdir(), 'bravik-zip-'));
try {
  const members = [
    ['sample.raw', colours(30000, 1)],
    ['empty.raw', Buffer.alloc(0)],
    ['café (2).raw', colours(17, 2)],
  ].map(([name, bytes]) => ({ name, bytes, blob: new Blob([bytes]),
    size: bytes.length, crc: crc32(bytes) }));
  for (const zip64 of [false, true]) {
    const what = zip64 ? 'ZIP64' : 'zip';
    const zip = Buffer.from(await makeZip(members,
      { date: new Date(2024, 4, 17, 13, 45, 30), zip64 }).arrayBuffer());
    const path = join(scratch, `${what}.zip`);
    writeFileSync(path, zip);
    // Where the end record puts the directory: all ones sends a reader to
    // the ZIP64 records instead.
    expectEqual(`${what}: the end record's directory offset`,
      zip.readUInt32LE(zip.length - 6) === 0xffffffff, zip64);
    const read = JSON.parse(execFileSync(python, ['-c', `import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None, "a CRC-32 is wrong"
    print(json.dumps([[i.filename, i.compress_type, list(i.date_time),
                       i.create_system, oct(i.external_attr >> 16), z.read(i).hex()]
                      for i in z.infolist()]))`, path], { encoding: 'utf8' }));
    // Made on Unix (3), a plain file readable by all: unzip takes the name
    // as UTF-8 and gives the file those permissions.
    expectEqual(`${what}: members`, read, members.map(({ name, bytes }) =>
      [name, 0, [2024, 5, 17, 13, 45, 30], 3, '0o100644',
        bytes.toString('hex')]));
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

if (failures.length) {
  console.log(`FAILED:\n${failures.join('\n')}`);
  process.exit(1);
}
console.log(`${names.length} lists of names made unique; zip and ZIP64 ` +
  'archives read back by Python with every name and byte');
