// x86-64 implementations of DequantIdct8x8, one per group of dispatch levels; each is
// bit-identical to the reference (dequant_idct.cpp).
#pragma once

#include <cstdint>

#include "primitives/primitives.h"

namespace sse2 {
int32_t DequantIdct8x8(const int16_t* coefs, uint8_t* dst, int32_t dstStride, const DequantTable* table);
int32_t DequantIdct8x8Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table);
} // namespace sse2

namespace ssse3 {
int32_t DequantIdct8x8(const int16_t* coefs, uint8_t* dst, int32_t dstStride, const DequantTable* table);
int32_t DequantIdct8x8Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table);
} // namespace ssse3

namespace sse41 {
int32_t DequantIdct8x8(const int16_t* coefs, uint8_t* dst, int32_t dstStride, const DequantTable* table);
int32_t DequantIdct8x8Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table);
} // namespace sse41

namespace avx {
int32_t DequantIdct8x8(const int16_t* coefs, uint8_t* dst, int32_t dstStride, const DequantTable* table);
int32_t DequantIdct8x8Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table);
} // namespace avx
