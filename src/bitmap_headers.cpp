// The headers' verdict, from bytes alone (see bitmap_headers.h for the
// layout).
#include "bitmap_headers.h"

#include <cstdlib>

namespace {

constexpr size_t kFileSizeAt = 2;
constexpr size_t kPixelOffsetAt = 10;
constexpr size_t kInfoAt = 14;
constexpr size_t kWidthAt = 18;
constexpr size_t kHeightAt = 22;
constexpr size_t kCoreHeightAt = 20;
constexpr size_t kBitCountAt = 28;
constexpr size_t kCoreBitCountAt = 24;
constexpr size_t kCompressionAt = 30;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kLargestHeaderSize = 124;
constexpr uint32_t kMaskBytes = 12;

constexpr uint32_t kBitFields = 3;
constexpr uint32_t kJpeg = 4;
constexpr uint32_t kPng = 5;

uint16_t ReadLe16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t ReadLe32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) |
         (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) |
         (static_cast<uint32_t>(bytes[3]) << 24);
}

// Windows headers (40, 52, 56, 108, 124 bytes) as opposed to OS/2 2.x ones,
// which may be any size from 16 to 64 and give compression 3 another meaning.
bool IsWindowsHeader(uint32_t header_size) {
  return header_size == kInfoHeaderSize || header_size == 52 ||
         header_size == 56 || header_size == 108 ||
         header_size == kLargestHeaderSize;
}

bool IsKnownHeaderSize(uint32_t header_size) {
  return header_size == kCoreHeaderSize ||
         (header_size >= 16 && header_size <= 64) || header_size == 108 ||
         header_size == kLargestHeaderSize;
}

// Bit fields are only plain pixels when they name the usual byte positions.
bool AreUsualMasks(const uint8_t* masks) {
  return ReadLe32(masks) == 0xFF0000 && ReadLe32(masks + 4) == 0xFF00 &&
         ReadLe32(masks + 8) == 0xFF;
}

// The checks in their promised order. Each step first makes sure the bytes
// it looks at are there: when they are not, `*needed` says how many the
// headers take so far, and the file, having ended, is no BMP.
Failure Decide(const uint8_t* bytes, size_t size, BitmapInfo* info,
               size_t* needed) {
  const auto have = [&](size_t count) {
    *needed = count;
    return size >= count;
  };
  if (!have(2) || bytes[0] != 'B' || bytes[1] != 'M') {
    return Outcome::kNotBmp;
  }
  if (!have(kInfoAt + 4)) {
    return Outcome::kNotBmp;
  }
  const uint32_t header_size = ReadLe32(bytes + kInfoAt);
  if (!IsKnownHeaderSize(header_size)) {
    return Outcome::kNotBmp;
  }
  info->header_bytes = kInfoAt + header_size;
  if (!have(info->header_bytes)) {
    return Outcome::kNotBmp;
  }
  // Fields beyond a short header's declared size count as zero.
  uint8_t header[kInfoAt + kLargestHeaderSize] = {};
  for (size_t i = 0; i < info->header_bytes; ++i) {
    header[i] = bytes[i];
  }

  info->file_size = ReadLe32(header + kFileSizeAt);
  info->pixel_offset = ReadLe32(header + kPixelOffsetAt);
  if (header_size == kCoreHeaderSize) {
    info->width = ReadLe16(header + kWidthAt);
    info->height = ReadLe16(header + kCoreHeightAt);
    info->bit_count = ReadLe16(header + kCoreBitCountAt);
    info->compression = 0;
  } else {
    info->width = static_cast<int32_t>(ReadLe32(header + kWidthAt));
    info->height = static_cast<int32_t>(ReadLe32(header + kHeightAt));
    info->bit_count = ReadLe16(header + kBitCountAt);
    info->compression = ReadLe32(header + kCompressionAt);
  }

  if (info->bit_count != 24) {
    // A JPEG or PNG payload has no bit count of its own: it is compressed,
    // whatever its depth.
    const bool embedded_image =
        info->compression == kJpeg || info->compression == kPng;
    return info->bit_count == 0 && embedded_image ? Outcome::kCompressed
                                                  : Outcome::kWrongBitCount;
  }
  if (info->width > kMaxSide ||
      CountRows(*info) > static_cast<uint64_t>(kMaxSide)) {
    return Outcome::kTooLarge;
  }
  // A negative width has no pixels to speak of, and its row stride would
  // come to nothing (-1) or wrap around.
  if (info->width < 0 || info->pixel_offset < info->header_bytes) {
    return Outcome::kNotBmp;
  }
  if (info->compression == kBitFields && IsWindowsHeader(header_size)) {
    const uint8_t* masks = bytes + kInfoAt + kInfoHeaderSize;
    if (header_size == kInfoHeaderSize) {
      // The masks lie right behind a 40-byte header, before the pixels.
      if (info->pixel_offset < info->header_bytes + kMaskBytes) {
        return Outcome::kNotBmp;
      }
      info->header_bytes += kMaskBytes;
      if (!have(info->header_bytes)) {
        return Outcome::kNotBmp;
      }
    }
    if (!AreUsualMasks(masks)) {
      return Outcome::kCompressed;
    }
  } else if (info->compression != 0) {
    return Outcome::kCompressed;
  }
  *needed = info->header_bytes;
  return std::nullopt;
}

}  // namespace

size_t CountHeaderBytes(const uint8_t* bytes, size_t size) {
  BitmapInfo info{};
  size_t needed = 0;
  (void)Decide(bytes, size, &info, &needed);
  return needed;
}

Failure ParseHeaders(const uint8_t* bytes, size_t size, BitmapInfo* info) {
  size_t needed = 0;
  return Decide(bytes, size, info, &needed);
}

uint64_t CountRows(const BitmapInfo& info) {
  return static_cast<uint64_t>(std::abs(static_cast<int64_t>(info.height)));
}

uint64_t RowStride(const BitmapInfo& info) {
  return (static_cast<uint64_t>(info.width) * 3 + 3) & ~uint64_t{3};
}

uint64_t PixelDataEnd(const BitmapInfo& info) {
  const uint64_t width = static_cast<uint64_t>(info.width);
  const uint64_t rows = CountRows(info);
  if (width == 0 || rows == 0) {
    return 0;
  }
  return info.pixel_offset + RowStride(info) * (rows - 1) + width * 3;
}

uint64_t OutputSize(const BitmapInfo& info) {
  return static_cast<uint64_t>(info.width) * CountRows(info) * 2;
}
