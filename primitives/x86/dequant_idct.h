// x86-64 implementations of DequantIdct8x8 and the reduced transforms, one per group of dispatch levels; each
// is bit-identical to the reference (dequant_idct.cpp). Each is declared with its reference's type, so the
// signature is written once.
#pragma once

#include "primitives/reference.h"

namespace sse2 {
decltype(ref::DequantIdct8x8) DequantIdct8x8;
decltype(ref::DequantIdct8x8Blocks) DequantIdct8x8Blocks;
decltype(ref::DequantIdct4x4Blocks) DequantIdct4x4Blocks;
decltype(ref::DequantIdct2x2Blocks) DequantIdct2x2Blocks;
decltype(ref::DequantIdct1x1Blocks) DequantIdct1x1Blocks;
} // namespace sse2

namespace ssse3 {
decltype(ref::DequantIdct8x8) DequantIdct8x8;
decltype(ref::DequantIdct8x8Blocks) DequantIdct8x8Blocks;
decltype(ref::DequantIdct4x4Blocks) DequantIdct4x4Blocks;
decltype(ref::DequantIdct2x2Blocks) DequantIdct2x2Blocks;
decltype(ref::DequantIdct1x1Blocks) DequantIdct1x1Blocks;
} // namespace ssse3

namespace sse41 {
decltype(ref::DequantIdct8x8) DequantIdct8x8;
decltype(ref::DequantIdct8x8Blocks) DequantIdct8x8Blocks;
decltype(ref::DequantIdct4x4Blocks) DequantIdct4x4Blocks;
decltype(ref::DequantIdct2x2Blocks) DequantIdct2x2Blocks;
decltype(ref::DequantIdct1x1Blocks) DequantIdct1x1Blocks;
} // namespace sse41

namespace avx {
decltype(ref::DequantIdct8x8) DequantIdct8x8;
decltype(ref::DequantIdct8x8Blocks) DequantIdct8x8Blocks;
decltype(ref::DequantIdct4x4Blocks) DequantIdct4x4Blocks;
decltype(ref::DequantIdct2x2Blocks) DequantIdct2x2Blocks;
decltype(ref::DequantIdct1x1Blocks) DequantIdct1x1Blocks;
} // namespace avx
