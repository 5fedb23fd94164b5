// The portable reference implementation of every primitive: the ground truth that each
// processor-specific variant must match bit for bit, and what the variant tables name until
// those variants exist. The checkasm harness calls these directly.
// Each is declared with the type of its entry point (primitives/primitives.h), so the signature
// is written once; only the reference's own helpers spell theirs out.
#pragma once

#include <cstdint>

#include "primitives/primitives.h"

namespace ref {

decltype(::ZeroBytes) ZeroBytes;
decltype(::CopyBytes) CopyBytes;

decltype(::DecodeTableSize) DecodeTableSize;
decltype(::DecodeTableBuild) DecodeTableBuild;
decltype(::BitReaderStateSize) BitReaderStateSize;
decltype(::DequantTableBuild) DequantTableBuild;

decltype(::BitReaderStateReset) BitReaderStateReset;
decltype(::DecodeBlockSequential) DecodeBlockSequential;
// The two routes of DecodeBlockSequential, for the tests that hold them against each other.
// The fast one returns false, changing nothing the general steps depend on, whenever it cannot
// finish the block on its own.
bool DecodeBlockFast(EntropyCursor* cursor, int16_t* coef, int16_t* dcPred, const HuffmanDecodeTable* dcSpec,
                     const HuffmanDecodeTable* acSpec);
int32_t DecodeBlockGeneral(EntropyCursor* cursor, int16_t* coef, int16_t* dcPred, const HuffmanDecodeTable* dcSpec,
                           const HuffmanDecodeTable* acSpec);
decltype(::DecodeMcusSequential) DecodeMcusSequential;
decltype(::CodeLookupTableSize) CodeLookupTableSize;
decltype(::CodeLookupTableBuild) CodeLookupTableBuild;

decltype(::DecodeDcFirst) DecodeDcFirst;
decltype(::DecodeDcRefine) DecodeDcRefine;
decltype(::DecodeDcMcus) DecodeDcMcus;
decltype(::DecodeAcFirst) DecodeAcFirst;
decltype(::DecodeAcRefine) DecodeAcRefine;
decltype(::DecodeAcBlocks) DecodeAcBlocks;

decltype(::ArithmeticDecoderStart) ArithmeticDecoderStart;
decltype(::DecodeBlockArithmetic) DecodeBlockArithmetic;
decltype(::DecodeArithmeticDcFirst) DecodeArithmeticDcFirst;
decltype(::DecodeArithmeticDcRefine) DecodeArithmeticDcRefine;
decltype(::DecodeArithmeticAcFirst) DecodeArithmeticAcFirst;
decltype(::DecodeArithmeticAcRefine) DecodeArithmeticAcRefine;
decltype(::SkipArithmeticEndsOfBlock) SkipArithmeticEndsOfBlock;

decltype(::DequantIdct8x8) DequantIdct8x8;
decltype(::DequantIdct8x8Blocks) DequantIdct8x8Blocks;
decltype(::DequantIdct4x4Blocks) DequantIdct4x4Blocks;
decltype(::DequantIdct2x2Blocks) DequantIdct2x2Blocks;
decltype(::DequantIdct1x1Blocks) DequantIdct1x1Blocks;

decltype(::Upsample2x1) Upsample2x1;
decltype(::Upsample2x2) Upsample2x2;
decltype(::Upsample1x2) Upsample1x2;
decltype(::CopyPlane) CopyPlane;
decltype(::ConvertYCbCrToBgr) ConvertYCbCrToBgr;
decltype(::ConvertPlanarToPacked3) ConvertPlanarToPacked3;
decltype(::ConvertYCbCr2x1ToBgr) ConvertYCbCr2x1ToBgr;
decltype(::ConvertYCbCr2x2ToBgr) ConvertYCbCr2x2ToBgr;
decltype(::ApplyKeyToBgr) ApplyKeyToBgr;

decltype(::MapLumaToVideoRange) MapLumaToVideoRange;
decltype(::InterleaveChromaToVideoRange) InterleaveChromaToVideoRange;
decltype(::ConvertYCbCrToYuy2) ConvertYCbCrToYuy2;
decltype(::MapLumaToVideo) MapLumaToVideo;
decltype(::InterleaveChromaToVideo) InterleaveChromaToVideo;
decltype(::ConvertYCbCrToYuy2Video) ConvertYCbCrToYuy2Video;
decltype(::Downsample2x1) Downsample2x1;
decltype(::Downsample1x2) Downsample1x2;
decltype(::Downsample2x2) Downsample2x2;
decltype(::ConvertBgrToYCbCr) ConvertBgrToYCbCr;
decltype(::ExpandBgrToBgrx) ExpandBgrToBgrx;
// One sample mapped to video range, as the functions above map every sample.
uint8_t VideoLuma(int32_t v);
uint8_t VideoChroma(int32_t v);

decltype(::DecodeDiffLossless) DecodeDiffLossless;
decltype(::LosslessReconstructFirstRow) LosslessReconstructFirstRow;
decltype(::LosslessReconstructRow) LosslessReconstructRow;
decltype(::LosslessShiftLeft) LosslessShiftLeft;
decltype(::LosslessClampToBytes) LosslessClampToBytes;

} // namespace ref
