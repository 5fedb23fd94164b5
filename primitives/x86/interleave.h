// x86 implementations of the plain three-plane interleave and of the black step on packed pixels.
// Bit-identical to the reference.
#pragma once

#include <cstdint>

#include "primitives/primitives.h"

namespace sse2 {
int32_t ConvertPlanarToPacked3(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst,
                               int32_t dstStride, PlaneSize size);
int32_t ApplyKeyToBgr(uint8_t* dst, int32_t dstStride, const uint8_t* key, int32_t keyStride, PlaneSize size,
                      int32_t invert);
} // namespace sse2

namespace ssse3 {
int32_t ConvertPlanarToPacked3(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst,
                               int32_t dstStride, PlaneSize size);
int32_t ApplyKeyToBgr(uint8_t* dst, int32_t dstStride, const uint8_t* key, int32_t keyStride, PlaneSize size,
                      int32_t invert);
} // namespace ssse3

namespace avx {
int32_t ConvertPlanarToPacked3(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst,
                               int32_t dstStride, PlaneSize size);
int32_t ApplyKeyToBgr(uint8_t* dst, int32_t dstStride, const uint8_t* key, int32_t keyStride, PlaneSize size,
                      int32_t invert);
} // namespace avx
