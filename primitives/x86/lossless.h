// x86 implementations of the lossless row primitives. Bit-identical to the reference.
#pragma once

#include <cstdint>

#include "primitives/primitives.h"

#define MJPGDEC_LOSSLESS_ROW_DECLARATIONS                                                                    \
    int32_t LosslessReconstructFirstRow(const int16_t* diff, int16_t* out, int32_t count, int32_t precision, \
                                        int32_t pointTransform);                                             \
    int32_t LosslessReconstructRow(const int16_t* diff, const int16_t* prev, int16_t* out, int32_t count,    \
                                   int32_t predictor);                                                       \
    int32_t LosslessShiftLeft(int32_t pointTransform, int16_t* samples, int32_t count);                      \
    int32_t LosslessClampToBytes(const int16_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,     \
                                 PlaneSize size);

namespace sse2 {
MJPGDEC_LOSSLESS_ROW_DECLARATIONS
} // namespace sse2
namespace ssse3 {
int32_t LosslessReconstructFirstRow(const int16_t* diff, int16_t* out, int32_t count, int32_t precision,
                                    int32_t pointTransform);
int32_t LosslessReconstructRow(const int16_t* diff, const int16_t* prev, int16_t* out, int32_t count,
                               int32_t predictor);
} // namespace ssse3
namespace sse41 {
int32_t LosslessClampToBytes(const int16_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                             PlaneSize size);
} // namespace sse41
namespace avx {
MJPGDEC_LOSSLESS_ROW_DECLARATIONS
} // namespace avx

#undef MJPGDEC_LOSSLESS_ROW_DECLARATIONS
