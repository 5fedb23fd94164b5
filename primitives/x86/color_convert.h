// x86-64 implementations of the YCbCr -> BGR conversion, one per group of dispatch levels; each
// is bit-identical to the reference (color_convert.cpp), including its split of every row into
// the 14-bit block part and the table-driven tail.
#pragma once

#include <cstdint>

#include "primitives/primitives.h"

namespace sse2 {
int32_t ConvertYCbCrToBgr(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                          PlaneSize size);
} // namespace sse2

namespace ssse3 {
int32_t ConvertYCbCrToBgr(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                          PlaneSize size);
} // namespace ssse3

namespace avx {
int32_t ConvertYCbCrToBgr(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                          PlaneSize size);
} // namespace avx
