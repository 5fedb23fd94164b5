// The variant table of every primitive, for the code that must see which implementation each
// level names: the entry points route through them, checkasm tests and times each distinct
// implementation once (where table[L] differs from table[L - 1]) and names it after the first
// level that runs it. Each table is defined in its family's file.
#pragma once

#include "primitives/dispatch.h"
#include "primitives/reference.h"

namespace variants {

// A namespace-scope constexpr has internal linkage unless an earlier declaration says extern, so
// the file that defines a table must include this header before the definition. Without it, other
// files that use the table would not link.
extern const VariantTable<decltype(ref::ZeroBytes)> kZeroBytes;
// Taking the element type from the reference with decltype ties each table to that signature:
// changing a reference's parameters changes the type its table expects, and entries that still
// have the old type stop compiling.
extern const VariantTable<decltype(ref::CopyBytes)> kCopyBytes;

extern const VariantTable<decltype(ref::DecodeTableSize)> kDecodeTableSize;
extern const VariantTable<decltype(ref::DecodeTableBuild)> kDecodeTableBuild;
extern const VariantTable<decltype(ref::BitReaderStateSize)> kBitReaderStateSize;
extern const VariantTable<decltype(ref::DequantTableBuild)> kDequantTableBuild;

extern const VariantTable<decltype(ref::BitReaderStateReset)> kBitReaderStateReset;
extern const VariantTable<decltype(ref::DecodeBlockSequential)> kDecodeBlockSequential;
extern const VariantTable<decltype(ref::DecodeMcusSequential)> kDecodeMcusSequential;
extern const VariantTable<decltype(ref::CodeLookupTableSize)> kCodeLookupTableSize;
extern const VariantTable<decltype(ref::CodeLookupTableBuild)> kCodeLookupTableBuild;

extern const VariantTable<decltype(ref::DecodeDcFirst)> kDecodeDcFirst;
extern const VariantTable<decltype(ref::DecodeDcRefine)> kDecodeDcRefine;
extern const VariantTable<decltype(ref::DecodeAcFirst)> kDecodeAcFirst;
extern const VariantTable<decltype(ref::DecodeAcRefine)> kDecodeAcRefine;
extern const VariantTable<decltype(ref::DecodeAcBlocks)> kDecodeAcBlocks;
extern const VariantTable<decltype(ref::DecodeDcMcus)> kDecodeDcMcus;

extern const VariantTable<decltype(ref::ArithmeticDecoderStart)> kArithmeticDecoderStart;
extern const VariantTable<decltype(ref::DecodeBlockArithmetic)> kDecodeBlockArithmetic;
extern const VariantTable<decltype(ref::DecodeArithmeticDcFirst)> kDecodeArithmeticDcFirst;
extern const VariantTable<decltype(ref::DecodeArithmeticDcRefine)> kDecodeArithmeticDcRefine;
extern const VariantTable<decltype(ref::DecodeArithmeticAcFirst)> kDecodeArithmeticAcFirst;
extern const VariantTable<decltype(ref::DecodeArithmeticAcRefine)> kDecodeArithmeticAcRefine;
extern const VariantTable<decltype(ref::SkipArithmeticEndsOfBlock)> kSkipArithmeticEndsOfBlock;

extern const VariantTable<decltype(ref::DequantIdct8x8)> kDequantIdct8x8;
extern const VariantTable<decltype(ref::DequantIdct8x8Blocks)> kDequantIdct8x8Blocks;
extern const VariantTable<decltype(ref::DequantIdct4x4Blocks)> kDequantIdct4x4Blocks;
extern const VariantTable<decltype(ref::DequantIdct2x2Blocks)> kDequantIdct2x2Blocks;
extern const VariantTable<decltype(ref::DequantIdct1x1Blocks)> kDequantIdct1x1Blocks;

// The one-pass references for 2x1 and 2x2 call ref::Upsample2x1, ref::Upsample2x2 and
// ref::ConvertYCbCrToBgr directly. A change to the results of those three therefore changes what
// kConvertYCbCr2x1ToBgr and kConvertYCbCr2x2ToBgr must produce as well.
extern const VariantTable<decltype(ref::Upsample2x1)> kUpsample2x1;
extern const VariantTable<decltype(ref::Upsample2x2)> kUpsample2x2;
extern const VariantTable<decltype(ref::Upsample1x2)> kUpsample1x2;
extern const VariantTable<decltype(ref::CopyPlane)> kCopyPlane;
extern const VariantTable<decltype(ref::ConvertYCbCrToBgr)> kConvertYCbCrToBgr;
extern const VariantTable<decltype(ref::ConvertPlanarToPacked3)> kConvertPlanarToPacked3;
extern const VariantTable<decltype(ref::ApplyKeyToBgr)> kApplyKeyToBgr;
// With the x86 variants built, this table and the next hold SSE2 code at levels 0 and 1, SSSE3
// code at 2 to 4 and AVX code at 5. Neighbouring entries thus differ at levels 2 and 5 only, which
// gives three distinct implementations to test.
extern const VariantTable<decltype(ref::ConvertYCbCr2x1ToBgr)> kConvertYCbCr2x1ToBgr;
extern const VariantTable<decltype(ref::ConvertYCbCr2x2ToBgr)> kConvertYCbCr2x2ToBgr;

// The definitions of this group are made by macros that paste k in front of the function's name. A
// declaration here has to be spelled the same way, or the definition is a separate constant with
// internal linkage.
extern const VariantTable<decltype(ref::MapLumaToVideoRange)> kMapLumaToVideoRange;
// This table and kDownsample1x2 have no SSSE3 entry: with the x86 variants built, levels 0 to 4
// share the SSE2 function and only level 5 differs.
extern const VariantTable<decltype(ref::InterleaveChromaToVideoRange)> kInterleaveChromaToVideoRange;
extern const VariantTable<decltype(ref::ConvertYCbCrToYuy2)> kConvertYCbCrToYuy2;
extern const VariantTable<decltype(ref::MapLumaToVideo)> kMapLumaToVideo;
extern const VariantTable<decltype(ref::InterleaveChromaToVideo)> kInterleaveChromaToVideo;
extern const VariantTable<decltype(ref::ConvertYCbCrToYuy2Video)> kConvertYCbCrToYuy2Video;
extern const VariantTable<decltype(ref::Downsample2x1)> kDownsample2x1;
extern const VariantTable<decltype(ref::Downsample1x2)> kDownsample1x2;
extern const VariantTable<decltype(ref::Downsample2x2)> kDownsample2x2;
extern const VariantTable<decltype(ref::ConvertBgrToYCbCr)> kConvertBgrToYCbCr;
extern const VariantTable<decltype(ref::ExpandBgrToBgrx)> kExpandBgrToBgrx;

extern const VariantTable<decltype(ref::DecodeDiffLossless)> kDecodeDiffLossless;
extern const VariantTable<decltype(ref::LosslessReconstructFirstRow)> kLosslessReconstructFirstRow;
extern const VariantTable<decltype(ref::LosslessReconstructRow)> kLosslessReconstructRow;
extern const VariantTable<decltype(ref::LosslessShiftLeft)> kLosslessShiftLeft;
extern const VariantTable<decltype(ref::LosslessClampToBytes)> kLosslessClampToBytes;

} // namespace variants
