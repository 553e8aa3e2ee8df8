// Test bitmaps built in memory, and the reference pack they are checked
// against.
#include "bitmaps.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "tool_messages.h"

namespace {

// Appends the low 16 bits of value as two bytes, low byte first; higher bits are ignored.
void PutLe16(Bytes* bytes, uint32_t value) {
  bytes->push_back(static_cast<uint8_t>(value));
  bytes->push_back(static_cast<uint8_t>(value >> 8));
}

void PutLe32(Bytes* bytes, uint32_t value) {
  PutLe16(bytes, value & 0xFFFF);
  PutLe16(bytes, value >> 16);
}

}  // namespace

// Each call with the same width, height and salt yields the same bytes, so a test can rebuild the
// expected picture; abs(height) makes top-down sizes count the same as bottom-up ones.
Bytes SampleColours(int32_t width, int32_t height, uint32_t salt) {
  Bytes pixels;
  uint32_t state = 0x9E3779B9u * salt + 12345u;
  const int64_t count = static_cast<int64_t>(width) * std::abs(height);
  pixels.reserve(static_cast<size_t>(count) * 3);
  for (int64_t i = 0; i < count * 3; ++i) {
    state = state * 1664525u + 1013904223u;
    // Each byte takes the top eight bits of the advancing state.
    pixels.push_back(static_cast<uint8_t>(state >> 24));
  }
  return pixels;
}

Bytes MakeBitmap(const BitmapLayout& layout, const Bytes& pixels) {
  const uint32_t width = static_cast<uint32_t>(layout.width);
  const uint32_t rows = static_cast<uint32_t>(std::abs(layout.height));
  const uint32_t row_bytes = width * 3;
  // Rounds each row up to a multiple of four bytes: width 5 gives 15 bytes and a stride of 16.
  const uint32_t stride = (row_bytes + 3) & ~3u;
  // A 40-byte header has no room for the masks, so they follow it in the file; larger headers hold
  // them inside.
  const bool masks_behind_header =
      layout.compression == 3 && layout.header_size == 40;
  const uint32_t offset =
      14 + layout.header_size + (masks_behind_header ? 12 : 0) + layout.gap;

  Bytes file;
  file.push_back('B');
  file.push_back('M');
  // Zero for now; the true length is written at kFileSizeAt once every byte is in place.
  PutLe32(&file, 0);  // bfSize, once the length is known
  PutLe32(&file, 0);
  PutLe32(&file, offset);
  PutLe32(&file, layout.header_size);
  // The core header has 16-bit fields and stores the row count as unsigned.
  if (layout.header_size == 12) {
    PutLe16(&file, width);
    PutLe16(&file, rows);
    PutLe16(&file, 1);
    PutLe16(&file, layout.bit_count);
  } else {
    Bytes info;
    PutLe32(&info, width);
    PutLe32(&info, static_cast<uint32_t>(layout.height));
    PutLe16(&info, 1);
    PutLe16(&info, layout.bit_count);
    PutLe32(&info, layout.compression);
    PutLe32(&info, stride * rows);
    PutLe32(&info, 2835);
    PutLe32(&info, 2835);
    PutLe32(&info, 0);
    PutLe32(&info, 0);
    for (uint32_t mask : layout.masks) {
      PutLe32(&info, mask);
    }
    // The fields after the size word fill 48 bytes; padding with zeros and then cutting to
    // header_size minus 4 fits any header size: 16 keeps width through bit count, and 40 keeps 36
    // bytes and drops the masks.
    info.resize(std::max<size_t>(info.size(), layout.header_size), 0);
    info.resize(layout.header_size - 4);
    file.insert(file.end(), info.begin(), info.end());
  }
  if (masks_behind_header) {
    for (uint32_t mask : layout.masks) {
      PutLe32(&file, mask);
    }
  }
  file.resize(file.size() + layout.gap, 0xAB);

  for (uint32_t i = 0; i < rows; ++i) {
    // Bottom-up files store the picture's last row first.
    const uint32_t picture_row = layout.height < 0 ? i : rows - 1 - i;
    const auto start =
        pixels.begin() + static_cast<ptrdiff_t>(picture_row) * row_bytes;
    file.insert(file.end(), start, start + row_bytes);
    // Only the last stored row may lose its padding, leaving the file that many bytes short.
    if (!(layout.drop_last_padding && i + 1 == rows)) {
      file.resize(file.size() + (stride - row_bytes), 0);
    }
  }
  file.resize(file.size() + layout.trailer, 0xCD);
  const auto size = static_cast<uint32_t>(file.size());
  // The stored size counts the gap and the trailer.
  return Patched(std::move(file), kFileSizeAt, size);
}

Bytes SamplePicture(const BitmapLayout& layout) {
  return MakeBitmap(layout, SampleColours(layout.width, layout.height));
}

Bytes Patched(Bytes file, size_t offset, uint32_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    file[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  return file;
}

Bytes ReferencePack(const Bytes& pixels) {
  Bytes words;
  // Stops at the last whole pixel, so one or two leftover bytes are ignored.
  for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
    const int blue = pixels[i];
    const int green = pixels[i + 1];
    const int red = pixels[i + 2];
    // Keep the top 5, 6 and 5 bits of red, green and blue.
    const int word = (red / 8) * 2048 + (green / 4) * 32 + blue / 8;
    words.push_back(static_cast<uint8_t>(word % 256));
    words.push_back(static_cast<uint8_t>(word / 256));
  }
  return words;
}
