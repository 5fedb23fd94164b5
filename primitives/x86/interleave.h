// x86 implementations of the plain three-plane interleave and of the black step on packed pixels.
// Bit-identical to the reference.
// Each is declared with its reference's type, so the signature is written once.
#pragma once

#include "primitives/reference.h"

namespace sse2 {
decltype(ref::ConvertPlanarToPacked3) ConvertPlanarToPacked3;
decltype(ref::ApplyKeyToBgr) ApplyKeyToBgr;
} // namespace sse2

namespace ssse3 {
decltype(ref::ConvertPlanarToPacked3) ConvertPlanarToPacked3;
decltype(ref::ApplyKeyToBgr) ApplyKeyToBgr;
} // namespace ssse3

namespace avx {
decltype(ref::ConvertPlanarToPacked3) ConvertPlanarToPacked3;
decltype(ref::ApplyKeyToBgr) ApplyKeyToBgr;
} // namespace avx
