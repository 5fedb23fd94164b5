// The portable reference implementation of every primitive: the ground truth that each
// processor-specific variant must match bit for bit, and what the variant tables name until
// those variants exist. The checkasm harness calls these directly.
#pragma once

#include <cstdint>

#include "primitives/primitives.h"

namespace ref {

int32_t ZeroBytes(void* dst, int32_t len);
int32_t CopyBytes(const void* src, void* dst, int32_t len);

int32_t DecodeTableSize(int32_t* size);
int32_t DecodeTableBuild(const uint8_t* bits, const uint8_t* huffval, HuffmanDecodeTable* spec);
int32_t BitReaderStateSize(int32_t* size);
int32_t DequantTableBuild(const uint8_t* raw, DequantTable* table);

int32_t BitReaderStateReset(BitReaderState* state);
int32_t DecodeBlockSequential(const uint8_t* data, int32_t size, int32_t* pos, int16_t* coef, int16_t* dcPred,
                              int32_t* marker, const HuffmanDecodeTable* dcSpec,
                              const HuffmanDecodeTable* acSpec, BitReaderState* state);
// The two routes of DecodeBlockSequential, for the tests that hold them against each other.
// The fast one returns false, changing nothing the general steps depend on, whenever it cannot
// finish the block on its own.
bool DecodeBlockFast(const uint8_t* data, int32_t size, int32_t* pos, int16_t* coef, int16_t* dcPred,
                     const int32_t* marker, const HuffmanDecodeTable* dcSpec,
                     const HuffmanDecodeTable* acSpec, BitReaderState* state);
int32_t DecodeBlockGeneral(const uint8_t* data, int32_t size, int32_t* pos, int16_t* coef, int16_t* dcPred,
                           int32_t* marker, const HuffmanDecodeTable* dcSpec,
                           const HuffmanDecodeTable* acSpec, BitReaderState* state);
int32_t DecodeMcusSequential(const uint8_t* data, int32_t size, int32_t* pos, int16_t* coef,
                             uint8_t* blockEnds, int32_t mcuCount, const SequentialMcuComponent* components,
                             int32_t componentCount, int32_t* marker, BitReaderState* state,
                             int32_t* blocksDone);
int32_t CodeLookupTableSize(int32_t* size);
int32_t CodeLookupTableBuild(const HuffmanDecodeTable* spec, uint32_t* table);

int32_t DecodeDcFirst(const uint8_t* data, int32_t size, int32_t* pos, int16_t* coef, int16_t* dcPred,
                      int32_t* marker, int32_t al, const HuffmanDecodeTable* dcSpec, BitReaderState* state);
int32_t DecodeDcRefine(const uint8_t* data, int32_t size, int32_t* pos, int16_t* coef, int32_t* marker,
                       int32_t al, BitReaderState* state);
int32_t DecodeDcMcus(const uint8_t* data, int32_t size, int32_t* pos, int16_t* groups, int32_t groupBlocks,
                     int32_t mcuCount, const ProgressiveDcBlock* pattern, int32_t patternCount,
                     int32_t* marker, int32_t al, int32_t refine, BitReaderState* state, int32_t* blocksDone);
int32_t DecodeAcFirst(const uint8_t* data, int32_t size, int32_t* pos, int16_t* coef, int32_t* marker,
                      int32_t ss, int32_t se, int32_t al, const HuffmanDecodeTable* acSpec,
                      BitReaderState* state);
int32_t DecodeAcRefine(const uint8_t* data, int32_t size, int32_t* pos, int16_t* coef, int32_t* marker,
                       int32_t ss, int32_t se, int32_t al, const HuffmanDecodeTable* acSpec,
                       BitReaderState* state);
int32_t DecodeAcBlocks(const uint8_t* data, int32_t size, int32_t* pos, int16_t* const* blocks, int32_t count,
                       int32_t* marker, int32_t ss, int32_t se, int32_t al, int32_t refine,
                       const HuffmanDecodeTable* acSpec, BitReaderState* state, int32_t* done);

int32_t ArithmeticDecoderStart(const uint8_t* data, int32_t size, int32_t* pos, int32_t* marker,
                               ArithmeticDecoderState* state);
int32_t DecodeBlockArithmetic(const uint8_t* data, int32_t size, int32_t* pos, int16_t* coef, int32_t* marker,
                              const ArithmeticComponent* component, ArithmeticDecoderState* state);
int32_t DecodeArithmeticDcFirst(const uint8_t* data, int32_t size, int32_t* pos, int16_t* coef,
                                int32_t* marker, int32_t al, const ArithmeticComponent* component,
                                ArithmeticDecoderState* state);
int32_t DecodeArithmeticDcRefine(const uint8_t* data, int32_t size, int32_t* pos, int16_t* coef,
                                 int32_t* marker, int32_t al, ArithmeticDecoderState* state);
int32_t DecodeArithmeticAcFirst(const uint8_t* data, int32_t size, int32_t* pos, int16_t* coef,
                                int32_t* marker, int32_t ss, int32_t se, int32_t al,
                                const ArithmeticComponent* component, ArithmeticDecoderState* state);
int32_t DecodeArithmeticAcRefine(const uint8_t* data, int32_t size, int32_t* pos, int16_t* coef,
                                 int32_t* marker, int32_t ss, int32_t se, int32_t al,
                                 const ArithmeticComponent* component, ArithmeticDecoderState* state);
int32_t SkipArithmeticEndsOfBlock(int32_t ss, const ArithmeticComponent* component,
                                  ArithmeticDecoderState* state, int32_t count, int32_t* done);

int32_t DequantIdct8x8(const int16_t* coefs, uint8_t* dst, int32_t dstStride, const DequantTable* table);
int32_t DequantIdct8x8Blocks(const int16_t* coefs, int32_t coefStep, const uint8_t* ends, int32_t endStep,
                             int32_t count, uint8_t* dst, int32_t dstStep, int32_t dstStride,
                             const DequantTable* table);

int32_t Upsample2x1(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize);
int32_t Upsample2x2(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize);
int32_t Upsample1x2(const uint8_t* src, int32_t srcStride, PlaneSize srcSize, uint8_t* dst, int32_t dstStride,
                    PlaneSize dstSize);
int32_t CopyPlane(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, PlaneSize size);
int32_t ConvertYCbCrToBgr(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                          PlaneSize size);
int32_t ConvertPlanarToPacked3(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst,
                               int32_t dstStride, PlaneSize size);
int32_t ConvertYCbCr2x1ToBgr(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                             int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size);
int32_t ConvertYCbCr2x2ToBgr(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                             int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size);
int32_t ApplyKeyToBgr(uint8_t* dst, int32_t dstStride, const uint8_t* key, int32_t keyStride, PlaneSize size,
                      int32_t invert);

int32_t MapLumaToVideoRange(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                            PlaneSize size);
int32_t InterleaveChromaToVideoRange(const uint8_t* const* chroma, int32_t srcStride, uint8_t* dst,
                                     int32_t dstStride, PlaneSize size);
int32_t ConvertYCbCrToYuy2(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                           int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size);
int32_t Downsample2x1(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                      PlaneSize dstSize);
int32_t Downsample1x2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                      PlaneSize dstSize);
int32_t Downsample2x2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                      PlaneSize dstSize);
int32_t ConvertBgrToYCbCr(const uint8_t* src, int32_t srcStride, uint8_t* const* planes, int32_t dstStride,
                          PlaneSize size);
int32_t ExpandBgrToBgrx(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                        PlaneSize size);
// One sample mapped to video range, as the functions above map every sample.
uint8_t VideoLuma(int32_t v);
uint8_t VideoChroma(int32_t v);

int32_t DecodeDiffLossless(const uint8_t* data, int32_t size, int32_t* pos, int16_t* diff, int32_t* marker,
                           const HuffmanDecodeTable* spec, BitReaderState* state);
int32_t LosslessReconstructFirstRow(const int16_t* diff, int16_t* out, int32_t count, int32_t precision,
                                    int32_t pointTransform);
int32_t LosslessReconstructRow(const int16_t* diff, const int16_t* prev, int16_t* out, int32_t count,
                               int32_t predictor);
int32_t LosslessShiftLeft(int32_t pointTransform, int16_t* samples, int32_t count);
int32_t LosslessClampToBytes(const int16_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                             PlaneSize size);

} // namespace ref
