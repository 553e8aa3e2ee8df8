// The WASI (preview 1) calls bravik.wasm makes, served over files held in
// memory. One directory is preopened as "."; descriptors 0 to 2 are standard
// input (always empty), output and error, whose bytes are collected.
//
// runWasi(module, args, files) runs the program once and returns
// { status, stdout, stderr }; `files` maps names to { data: Uint8Array,
// size }, and files the program creates are added to it.
'use strict';

const wasiErrno = { success: 0, badf: 8, inval: 28, isdir: 31, noent: 44 };
const wasiFiletype = { characterDevice: 2, directory: 3, regularFile: 4 };
const allRights = (1n << 64n) - 1n;
const preopenFd = 3;

class WasiExit {
  constructor(status) {
    this.status = status;
  }
}

function runWasi(module, args, files) {
  let memory = null;
  const view = () => new DataView(memory.buffer);
  const bytes = (pointer, length) =>
    new Uint8Array(memory.buffer, pointer, length);
  const encoder = new TextEncoder();
  const argBytes = args.map((arg) => encoder.encode(`${arg}\0`));
  const stdout = [];
  const stderr = [];
  // Open files by descriptor: { file, position } or the standard streams.
  const open = new Map([
    [0, { stream: [] }],
    [1, { stream: stdout }],
    [2, { stream: stderr }],
  ]);
  let nextFd = preopenFd + 1;
  let nextIno = 1;
  const inode = (file) => (file.ino ??= nextIno++);

  const nameAt = (pointer, length) => {
    const name = new TextDecoder().decode(bytes(pointer, length));
    return name.startsWith('./') ? name.slice(2) : name;
  };
  // The iovec array at `pointer`: { buf, buf_len } pairs of 32-bit words.
  const pieces = (pointer, count) =>
    Array.from({ length: count }, (_, i) =>
      bytes(view().getUint32(pointer + 8 * i, true),
            view().getUint32(pointer + 8 * i + 4, true)));

  const ensureSize = (file, size) => {
    if (size > file.data.length) {
      const grown = new Uint8Array(Math.max(size, 2 * file.data.length));
      grown.set(file.data.subarray(0, file.size));
      file.data = grown;
    }
    if (size > file.size) {
      file.size = size;
    }
  };
  const writeAt = (file, position, from) => {
    let at = position;
    for (const piece of from) {
      ensureSize(file, at + piece.length);
      file.data.set(piece, at);
      at += piece.length;
    }
    return at - position;
  };
  // Fills the pieces from `position` on, up to the end of the file; returns
  // the count of bytes read.
  const readAt = (file, position, into) => {
    let at = position;
    for (const piece of into) {
      const end = Math.min(at + piece.length, file.size);
      const chunk = file.data.subarray(at, Math.max(at, end));
      piece.set(chunk);
      at += chunk.length;
      if (chunk.length < piece.length) {
        break;
      }
    }
    return at - position;
  };
  // fd_pread and fd_pwrite: `transfer` (readAt or writeAt) between an open
  // file, from `offset`, and the pieces; the count goes to `countPointer`.
  const positioned = (fd, iovsPointer, iovsCount, offset, countPointer,
    transfer) => {
    const entry = open.get(fd);
    if (!entry || !entry.file) {
      return wasiErrno.badf;
    }
    const count =
      transfer(entry.file, Number(offset), pieces(iovsPointer, iovsCount));
    view().setUint32(countPointer, count, true);
    return wasiErrno.success;
  };
  const putFilestat = (pointer, file, fd) => {
    const v = view();
    for (let i = 0; i < 64; i += 8) {
      v.setBigUint64(pointer + i, 0n, true);
    }
    v.setBigUint64(pointer, file ? 1n : 0n, true);
    v.setBigUint64(pointer + 8, BigInt(file ? inode(file) : fd), true);
    v.setUint8(pointer + 16,
      file ? wasiFiletype.regularFile : wasiFiletype.characterDevice);
    v.setBigUint64(pointer + 24, 1n, true);
    v.setBigUint64(pointer + 32, BigInt(file ? file.size : 0), true);
  };

  const imports = {
    args_sizes_get(countPointer, sizePointer) {
      view().setUint32(countPointer, argBytes.length, true);
      view().setUint32(sizePointer,
        argBytes.reduce((sum, arg) => sum + arg.length, 0), true);
      return wasiErrno.success;
    },
    args_get(argvPointer, bufferPointer) {
      let at = bufferPointer;
      argBytes.forEach((arg, i) => {
        view().setUint32(argvPointer + 4 * i, at, true);
        bytes(at, arg.length).set(arg);
        at += arg.length;
      });
      return wasiErrno.success;
    },
    // No environment: the page hands the program no working directory.
    environ_sizes_get(countPointer, sizePointer) {
      view().setUint32(countPointer, 0, true);
      view().setUint32(sizePointer, 0, true);
      return wasiErrno.success;
    },
    environ_get() {
      return wasiErrno.success;
    },
    fd_prestat_get(fd, pointer) {
      if (fd !== preopenFd) {
        return wasiErrno.badf;
      }
      view().setUint8(pointer, 0); // a directory
      view().setUint32(pointer + 4, 1, true); // named "."
      return wasiErrno.success;
    },
    fd_prestat_dir_name(fd, pointer, length) {
      if (fd !== preopenFd || length < 1) {
        return wasiErrno.badf;
      }
      bytes(pointer, 1)[0] = 0x2e; // "."
      return wasiErrno.success;
    },
    fd_fdstat_get(fd, pointer) {
      const entry = open.get(fd);
      if (fd !== preopenFd && !entry) {
        return wasiErrno.badf;
      }
      const type = fd === preopenFd ? wasiFiletype.directory
        : entry.file ? wasiFiletype.regularFile : wasiFiletype.characterDevice;
      view().setUint8(pointer, type);
      view().setUint16(pointer + 2, 0, true);
      view().setBigUint64(pointer + 8, allRights, true);
      view().setBigUint64(pointer + 16, allRights, true);
      return wasiErrno.success;
    },
    path_open(dirFd, lookupFlags, pathPointer, pathLength, openFlags,
      rightsBase, rightsInheriting, fdFlags, fdPointer) {
      if (dirFd !== preopenFd) {
        return wasiErrno.badf;
      }
      const name = nameAt(pathPointer, pathLength);
      if (name === '.' || name === '') {
        return wasiErrno.isdir;
      }
      const create = (openFlags & 1) !== 0;
      const truncate = (openFlags & 8) !== 0;
      let file = files.get(name);
      if (!file) {
        if (!create) {
          return wasiErrno.noent;
        }
        file = { data: new Uint8Array(0), size: 0 };
        files.set(name, file);
      }
      if (truncate) {
        file.size = 0;
      }
      open.set(nextFd, { file, position: 0 });
      view().setUint32(fdPointer, nextFd++, true);
      return wasiErrno.success;
    },
    path_filestat_get(dirFd, lookupFlags, pathPointer, pathLength, pointer) {
      const name = nameAt(pathPointer, pathLength);
      const file = files.get(name);
      if (dirFd !== preopenFd || !file) {
        return wasiErrno.noent;
      }
      putFilestat(pointer, file, dirFd);
      return wasiErrno.success;
    },
    fd_filestat_get(fd, pointer) {
      const entry = open.get(fd);
      if (!entry) {
        return wasiErrno.badf;
      }
      putFilestat(pointer, entry.file, fd);
      return wasiErrno.success;
    },
    fd_filestat_set_size(fd, size) {
      const entry = open.get(fd);
      if (!entry || !entry.file) {
        return wasiErrno.badf;
      }
      const file = entry.file;
      if (Number(size) < file.size) {
        file.data.fill(0, Number(size), file.size);
        file.size = Number(size);
      } else {
        ensureSize(file, Number(size));
      }
      return wasiErrno.success;
    },
    fd_read(fd, iovsPointer, iovsCount, readPointer) {
      const entry = open.get(fd);
      if (!entry) {
        return wasiErrno.badf;
      }
      const read = entry.file
        ? readAt(entry.file, entry.position, pieces(iovsPointer, iovsCount))
        : 0;
      entry.position += read;
      view().setUint32(readPointer, read, true);
      return wasiErrno.success;
    },
    fd_pread(fd, iovsPointer, iovsCount, offset, readPointer) {
      return positioned(fd, iovsPointer, iovsCount, offset, readPointer,
        readAt);
    },
    fd_write(fd, iovsPointer, iovsCount, writtenPointer) {
      const entry = open.get(fd);
      if (!entry) {
        return wasiErrno.badf;
      }
      const from = pieces(iovsPointer, iovsCount);
      let written;
      if (entry.file) {
        written = writeAt(entry.file, entry.position, from);
        entry.position += written;
      } else {
        from.forEach((piece) => entry.stream.push(piece.slice()));
        written = from.reduce((sum, piece) => sum + piece.length, 0);
      }
      view().setUint32(writtenPointer, written, true);
      return wasiErrno.success;
    },
    fd_pwrite(fd, iovsPointer, iovsCount, offset, writtenPointer) {
      return positioned(fd, iovsPointer, iovsCount, offset, writtenPointer,
        writeAt);
    },
    fd_seek(fd, offset, whence, positionPointer) {
      const entry = open.get(fd);
      if (!entry || !entry.file) {
        return wasiErrno.badf;
      }
      const base = [0, entry.position, entry.file.size][whence];
      const position = base + Number(offset);
      if (base === undefined || position < 0) {
        return wasiErrno.inval;
      }
      entry.position = position;
      view().setBigUint64(positionPointer, BigInt(position), true);
      return wasiErrno.success;
    },
    fd_advise() {
      return wasiErrno.success;
    },
    fd_close(fd) {
      return open.delete(fd) ? wasiErrno.success : wasiErrno.badf;
    },
    proc_exit(status) {
      throw new WasiExit(status);
    },
  };

  const instance = new WebAssembly.Instance(module,
    { wasi_snapshot_preview1: imports });
  memory = instance.exports.memory;
  let status = 0;
  try {
    instance.exports._start();
  } catch (error) {
    if (!(error instanceof WasiExit)) {
      throw error;
    }
    status = error.status;
  }
  const text = (chunks) => new TextDecoder().decode(
    new Uint8Array(chunks.flatMap((chunk) => Array.from(chunk))));
  return { status, stdout: text(stdout), stderr: text(stderr) };
}
