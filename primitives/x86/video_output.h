// x86-64 implementations of the video layouts' primitives, one per group of dispatch levels; each
// is bit-identical to the reference (video_output.cpp). The SSSE3 group has only those whose code
// changes with SSSE3's byte shuffle, byte multiply-add or rounding multiply; for the others levels 2
// to 4 run the SSE2 code.
// Each is declared with its reference's type, so the signature is written once.
#pragma once

#include "primitives/reference.h"

namespace sse2 {
decltype(ref::MapLumaToVideo) MapLumaToVideo;
decltype(ref::InterleaveChromaToVideo) InterleaveChromaToVideo;
decltype(ref::ConvertYCbCrToYuy2Video) ConvertYCbCrToYuy2Video;
decltype(ref::MapLumaToVideoRange) MapLumaToVideoRange;
decltype(ref::InterleaveChromaToVideoRange) InterleaveChromaToVideoRange;
decltype(ref::ConvertYCbCrToYuy2) ConvertYCbCrToYuy2;
decltype(ref::Downsample2x1) Downsample2x1;
decltype(ref::Downsample1x2) Downsample1x2;
decltype(ref::Downsample2x2) Downsample2x2;
decltype(ref::ExpandBgrToBgrx) ExpandBgrToBgrx;
decltype(ref::ConvertBgrToYCbCr) ConvertBgrToYCbCr;
} // namespace sse2

namespace ssse3 {
decltype(ref::MapLumaToVideo) MapLumaToVideo;
decltype(ref::InterleaveChromaToVideo) InterleaveChromaToVideo;
decltype(ref::ConvertYCbCrToYuy2Video) ConvertYCbCrToYuy2Video;
decltype(ref::MapLumaToVideoRange) MapLumaToVideoRange;
decltype(ref::ConvertYCbCrToYuy2) ConvertYCbCrToYuy2;
decltype(ref::Downsample2x1) Downsample2x1;
decltype(ref::Downsample2x2) Downsample2x2;
decltype(ref::ExpandBgrToBgrx) ExpandBgrToBgrx;
decltype(ref::ConvertBgrToYCbCr) ConvertBgrToYCbCr;
} // namespace ssse3

namespace avx {
decltype(ref::MapLumaToVideo) MapLumaToVideo;
decltype(ref::InterleaveChromaToVideo) InterleaveChromaToVideo;
decltype(ref::ConvertYCbCrToYuy2Video) ConvertYCbCrToYuy2Video;
decltype(ref::MapLumaToVideoRange) MapLumaToVideoRange;
decltype(ref::InterleaveChromaToVideoRange) InterleaveChromaToVideoRange;
decltype(ref::ConvertYCbCrToYuy2) ConvertYCbCrToYuy2;
decltype(ref::Downsample2x1) Downsample2x1;
decltype(ref::Downsample1x2) Downsample1x2;
decltype(ref::Downsample2x2) Downsample2x2;
decltype(ref::ExpandBgrToBgrx) ExpandBgrToBgrx;
decltype(ref::ConvertBgrToYCbCr) ConvertBgrToYCbCr;
} // namespace avx
