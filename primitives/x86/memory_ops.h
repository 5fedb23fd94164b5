// x86 implementations of the memory primitives and of the plane copy, which shares their stores.
// Bit-identical to the reference: they write exactly the bytes the reference writes.
#pragma once

#include <cstdint>

#include "primitives/primitives.h"

namespace sse2 {
int32_t ZeroBytes(void* dst, int32_t len);
int32_t CopyBytes(const void* src, void* dst, int32_t len);
int32_t CopyPlane(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, PlaneSize size);
} // namespace sse2
