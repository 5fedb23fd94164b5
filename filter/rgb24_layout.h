// Rows of 24-bit RGB frames follow the DIB convention: 3 bytes per pixel,
// each row padded to a multiple of 4 bytes. Every RGB24 consumer reads rows
// at this stride, so frames and buffer sizes must use it too.
#pragma once

#include <cstdint>

constexpr uint64_t Rgb24RowStride(uint64_t width) { return (width * 3 + 3) & ~uint64_t{3}; }

constexpr uint64_t Rgb24ImageSize(uint64_t width, uint64_t height) { return Rgb24RowStride(width) * height; }
