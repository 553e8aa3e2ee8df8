#!/usr/bin/env -S node --no-warnings --no-turbo-fast-api-calls
// Runs a WASI program (bravik.wasm, or a test program built for wasm32-wasi)
// under Node.js's node:wasi, as qemu or wine run the other cross builds:
//
//   scripts/run-wasi.mjs PROGRAM.wasm [ARGUMENT...]
//
// Standard input, output and error are this process's, and the program's
// exit status is this process's. A program that traps (abort, a bad memory
// access) ends with status 134, as an aborted native program would.
//
// WASI programs see only preopened directories, and WASI's C library puts
// absolute and relative paths in one name space. So that both mean here
// what they mean to a native program, the working directory is preopened as
// "." and every directory at the root as itself ("/tmp", "/dev", ...): a
// path matches its longest preopened prefix. The one difference: a relative
// path whose first part is the name of a directory at the root ("tmp/x")
// is taken from the root.
//
// node:wasi's fast calls can start a garbage collection in the middle of a
// WASI call that frees the WASI state under it, and Node.js aborts (Node.js
// issue 46777, seen here on long runs that print at the end): hence
// --no-turbo-fast-api-calls above.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { WASI } from 'node:wasi';

const [program, ...args] = process.argv.slice(2);
if (!program) {
  process.stderr.write('usage: run-wasi.mjs PROGRAM.wasm [ARGUMENT...]\n');
  process.exit(2);
}

const preopens = { '.': process.cwd() };
for (const name of readdirSync('/')) {
  try {
    if (statSync(`/${name}`).isDirectory()) {
      preopens[`/${name}`] = `/${name}`;
    }
  } catch {
    // A dangling link or an unreadable entry: not a directory to offer.
  }
}

const wasi = new WASI({ version: 'preview1', args: [program, ...args], preopens });
let status;
try {
  const module = new WebAssembly.Module(readFileSync(program));
  status = wasi.start(new WebAssembly.Instance(module, wasi.getImportObject()));
} catch (error) {
  process.stderr.write(`run-wasi: ${program}: ${error.message}\n`);
  status = 134;
}
process.exitCode = status;
