// x86-64 implementations of the band output that upsamples chroma and converts YCbCr to BGR in
// one pass, one per group of dispatch levels; each is bit-identical to the reference
// (upsample_convert.cpp), which is the upsampler followed by the conversion.
// Each is declared with its reference's type, so the signature is written once.
#pragma once

#include "primitives/reference.h"

namespace sse2 {
decltype(ref::ConvertYCbCr2x1ToBgr) ConvertYCbCr2x1ToBgr;
decltype(ref::ConvertYCbCr2x2ToBgr) ConvertYCbCr2x2ToBgr;
} // namespace sse2

namespace ssse3 {
decltype(ref::ConvertYCbCr2x1ToBgr) ConvertYCbCr2x1ToBgr;
decltype(ref::ConvertYCbCr2x2ToBgr) ConvertYCbCr2x2ToBgr;
} // namespace ssse3

namespace avx {
decltype(ref::ConvertYCbCr2x1ToBgr) ConvertYCbCr2x1ToBgr;
decltype(ref::ConvertYCbCr2x2ToBgr) ConvertYCbCr2x2ToBgr;
} // namespace avx
