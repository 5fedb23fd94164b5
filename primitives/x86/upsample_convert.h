// x86-64 implementations of the band output that upsamples chroma and converts YCbCr to BGR in
// one pass, one per group of dispatch levels; each is bit-identical to the reference
// (upsample_convert.cpp), which is the upsampler followed by the conversion.
#pragma once

#include <cstdint>

#include "primitives/primitives.h"

namespace sse2 {
int32_t ConvertYCbCr2x1ToBgr(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                             int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size);
int32_t ConvertYCbCr2x2ToBgr(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                             int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size);
} // namespace sse2

namespace ssse3 {
int32_t ConvertYCbCr2x1ToBgr(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                             int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size);
int32_t ConvertYCbCr2x2ToBgr(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                             int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size);
} // namespace ssse3

namespace avx {
int32_t ConvertYCbCr2x1ToBgr(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                             int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size);
int32_t ConvertYCbCr2x2ToBgr(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                             int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size);
} // namespace avx
