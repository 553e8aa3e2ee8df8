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
// WASI programs see only preopened directories, and WASI's C library keeps
// its own working directory, "/" at the start, against which it resolves
// relative paths before it looks for the preopened directory that holds
// them. So that every path means here what it means to a native program,
// the root is preopened as itself and the working directory is handed over
// as PWD, which the tool's start-up makes its own (src/platform_wasi.cpp):
// "tmp/x" is then ./tmp/x and "/tmp/x" is /tmp/x, whatever folders the
// working directory holds.
//
// node:wasi's fast calls can start a garbage collection in the middle of a
// WASI call that frees the WASI state under it, and Node.js aborts (Node.js
// issue 46777, seen here on long runs that print at the end): hence
// --no-turbo-fast-api-calls above.
import { readFileSync } from 'node:fs';
import { WASI } from 'node:wasi';

const [program, ...args] = process.argv.slice(2);
if (!program) {
  process.stderr.write('usage: run-wasi.mjs PROGRAM.wasm [ARGUMENT...]\n');
  process.exit(2);
}

const wasi = new WASI({
  version: 'preview1',
  args: [program, ...args],
  env: { PWD: process.cwd() },
  preopens: { '/': '/' },
});
let status;
try {
  const module = new WebAssembly.Module(readFileSync(program));
  status = wasi.start(new WebAssembly.Instance(module, wasi.getImportObject()));
} catch (error) {
  process.stderr.write(`run-wasi: ${program}: ${error.message}\n`);
  status = 134;
}
process.exitCode = status;
