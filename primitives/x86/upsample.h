// x86-64 implementations of the triangular-filter upsamplers, one per group of dispatch levels;
// each is bit-identical to the reference (upsample.cpp).
#pragma once

#include <cstdint>

#include "primitives/primitives.h"

namespace sse2 {
int32_t Upsample2x1(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize);
int32_t Upsample2x2(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize);
int32_t Upsample1x2(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize);
} // namespace sse2

namespace ssse3 {
int32_t Upsample2x1(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize);
int32_t Upsample2x2(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize);
int32_t Upsample1x2(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize);
} // namespace ssse3

namespace avx {
int32_t Upsample2x1(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize);
int32_t Upsample2x2(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize);
int32_t Upsample1x2(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize);
} // namespace avx
