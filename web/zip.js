// One .zip of files kept as blobs: every member stored as it is (no
// compression), the archive itself a blob made of the members' own blobs and
// the headers between them, so nothing is copied. Names are UTF-8. ZIP64
// records are added only when an offset passes what 32 bits hold (4 GiB of
// members), or when asked.
//
//   makeZip(members, { date, zip64 }) -> Blob
//     members: [{ name, blob, size, crc }], crc the CRC-32 of the bytes
//   uniqueNames(names) -> names, a repeated one (in any letter case) given
//     " (2)", " (3)" ... before its extension
'use strict';

function uniqueNames(names) {
  const key = (name) => name.toLowerCase();
  // Each name given is kept for the first member that has it: a name made
  // here never takes one that comes later in the list.
  const given = new Set(names.map(key));
  const used = new Set();
  return names.map((name) => {
    let unique = name;
    if (used.has(key(name))) {
      const dot = name.lastIndexOf('.');
      const [base, extension] = dot > 0
        ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
      for (let n = 2; used.has(key(unique)) || given.has(key(unique)); ++n) {
        unique = `${base} (${n})${extension}`;
      }
    }
    used.add(key(unique));
    return unique;
  });
}

function makeZip(members, { date = new Date(), zip64 = false } = {}) {
  const limit = 0xffffffff;
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) |
    (date.getSeconds() >> 1);
  const day = ((Math.max(date.getFullYear(), 1980) - 1980) << 9) |
    ((date.getMonth() + 1) << 5) | date.getDate();
  const encoder = new TextEncoder();
  const parts = [];
  const central = [];
  let offset = 0;
  let needs64 = zip64;

  // The fields a local and a central header share, from "version needed".
  const common = (view, at, version, crc, size, nameLength) => {
    view.setUint16(at, version, true);
    view.setUint16(at + 2, 0x0800, true); // the name is UTF-8
    view.setUint16(at + 4, 0, true); // stored
    view.setUint16(at + 6, time, true);
    view.setUint16(at + 8, day, true);
    view.setUint32(at + 10, crc, true);
    view.setUint32(at + 14, size, true); // compressed
    view.setUint32(at + 18, size, true);
    view.setUint16(at + 22, nameLength, true);
  };

  for (const { name, blob, size, crc } of members) {
    const encoded = encoder.encode(name);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    common(local, 4, 20, crc, size, encoded.length);
    parts.push(local, encoded, blob);

    const far = zip64 || offset >= limit;
    needs64 ||= far;
    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    // Made on Unix, so that unzip takes the name as the UTF-8 it is and
    // gives the file the usual permissions (rw-r--r--).
    entry.setUint16(4, 0x0300 | (far ? 45 : 20), true);
    common(entry, 6, far ? 45 : 20, crc, size, encoded.length);
    entry.setUint16(30, far ? 12 : 0, true); // extra field
    entry.setUint32(38, 0o100644 << 16 >>> 0, true);
    entry.setUint32(42, far ? limit : offset, true);
    central.push(entry, encoded);
    if (far) {
      // The ZIP64 extra field, after the name, with the one field that
      // overflowed.
      const extra = new DataView(new ArrayBuffer(12));
      extra.setUint16(0, 0x0001, true);
      extra.setUint16(2, 8, true);
      extra.setBigUint64(4, BigInt(offset), true);
      central.push(extra);
    }
    offset += 30 + encoded.length + size;
  }

  const directoryAt = offset;
  const directorySize = central.reduce(
    (sum, part) => sum + part.byteLength, 0);
  needs64 ||= members.length >= 0xffff || directoryAt >= limit ||
    directorySize >= limit;
  const ending = [];
  if (needs64) {
    const record = new DataView(new ArrayBuffer(56 + 20));
    record.setUint32(0, 0x06064b50, true);
    record.setBigUint64(4, 44n, true); // the record's size after this field
    record.setUint16(12, 45, true);
    record.setUint16(14, 45, true);
    record.setBigUint64(24, BigInt(members.length), true);
    record.setBigUint64(32, BigInt(members.length), true);
    record.setBigUint64(40, BigInt(directorySize), true);
    record.setBigUint64(48, BigInt(directoryAt), true);
    // The locator: where that record is.
    record.setUint32(56, 0x07064b50, true);
    record.setBigUint64(64, BigInt(directoryAt + directorySize), true);
    record.setUint32(72, 1, true);
    ending.push(record);
  }
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, needs64 ? 0xffff : members.length, true);
  end.setUint16(10, needs64 ? 0xffff : members.length, true);
  end.setUint32(12, needs64 ? limit : directorySize, true);
  end.setUint32(16, needs64 ? limit : directoryAt, true);
  ending.push(end);
  return new Blob([...parts, ...central, ...ending],
    { type: 'application/zip' });
}
