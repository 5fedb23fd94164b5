// x86-64 implementations of the YCbCr -> BGR conversion, one per group of dispatch levels; each
// is bit-identical to the reference (color_convert.cpp), including its split of every row into
// the 14-bit block part and the table-driven tail.
// Each is declared with its reference's type, so the signature is written once.
#pragma once

#include "primitives/reference.h"

namespace sse2 {
decltype(ref::ConvertYCbCrToBgr) ConvertYCbCrToBgr;
} // namespace sse2

namespace ssse3 {
decltype(ref::ConvertYCbCrToBgr) ConvertYCbCrToBgr;
} // namespace ssse3

namespace avx {
decltype(ref::ConvertYCbCrToBgr) ConvertYCbCrToBgr;
} // namespace avx
