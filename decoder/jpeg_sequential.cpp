// Sequential Huffman decoding: one MCU row of coefficient blocks at a time,
// reconstructed into band-sized component buffers and handed to the output
// stage.
//
// Damage is concealed the way video decoders do it: a block that cannot be
// decoded gives up the rest of its MCU row, whose remaining blocks keep what
// the work buffer held from the row before, and the next row is attempted as
// usual. Once the data has run out every later row is rebuilt from that stale
// content, and the frame still succeeds.
#include <cstring>
#include <memory>
#include <new>

#include "decoder/jpeg_internal.h"

namespace {

constexpr int32_t kBlockCoefficients = 64;

bool HasLineBuffer(const JpegDecoder* instance, int32_t index) {
    return (instance->sampling == Sampling422 || instance->sampling == Sampling420) &&
           (index == 1 || index == 2);
}

} // namespace

int32_t JpegDecodeMcuRow(int16_t* workBuffer, JpegDecoder* instance) {
    BitReaderState* state = instance->entropy.Get(&instance->entropy);
    JpegByteReader* reader = &instance->reader;
    // Frame-header order: the order of the scan header plays no part.
    SequentialMcuComponent components[4] = {};
    int32_t blocksPerMcu = 0;
    for (int32_t c = 0; c < instance->componentCount; ++c) {
        JpegComponent* component = instance->components[c];
        components[c].dcSpec = JpegScanHuffmanTable(instance, component->dcTable)->spec;
        components[c].acSpec = JpegScanHuffmanTable(instance, 4 + component->acTable)->spec;
        components[c].dcPred = &component->dcPredictor;
        components[c].blocks = component->h * component->v;
        blocksPerMcu += components[c].blocks;
    }
    int32_t m = 0;
    while (m < instance->mcusPerRow) {
        if (instance->restartInterval != 0 && instance->restartCountdown == 0) {
            const int32_t status = JpegRestart(instance);
            if (status != JpegOk) return status;
        }
        // Up to the next restart point at most.
        int32_t run = instance->mcusPerRow - m;
        if (instance->restartInterval != 0 && instance->restartCountdown > 0 &&
            instance->restartCountdown < run)
            run = instance->restartCountdown;
        const int64_t first = static_cast<int64_t>(m) * blocksPerMcu;
        uint8_t* ends = instance->blockEnds ? instance->blockEnds + first : nullptr;
        int32_t done = 0;
        const int32_t status = DecodeMcusSequential(
            reader->data, reader->size, &reader->pos, workBuffer + first * kBlockCoefficients, ends, run,
            components, instance->componentCount, &instance->marker, state, &done);
        const int32_t mcusDone = blocksPerMcu > 0 ? done / blocksPerMcu : run;
        instance->restartCountdown -= mcusDone;
        if (status < 0) return JpegErrPrimitive;
        m += run;
    }
    return JpegOk;
}

int32_t JpegReconstructMcuRow(const int16_t* workBuffer, int32_t row, JpegDecoder* instance) {
    const int16_t* block = workBuffer;
    const int32_t pw = instance->paddedWidth;
    const int32_t lineStride = pw / 2 + 2;
    const DequantIdct8x8Fn idct = DequantIdct8x8Implementation();
    for (int32_t m = 0; m < instance->mcusPerRow; ++m) {
        for (int32_t c = 0; c < instance->componentCount; ++c) {
            JpegComponent* component = instance->components[c];
            const DequantTable* table = instance->quantTables[component->quantTable].inverse;
            const bool low = HasLineBuffer(instance, c);
            const int32_t stride = low ? lineStride : pw;
            uint8_t* base = low ? component->lineBuffer : component->plane;
            if (low) {
                if (component->vUpsample == 2) base += lineStride;
                if (component->hUpsample == 2) base += 1;
            }
            for (int32_t j = 0; j < component->v; ++j) {
                for (int32_t k = 0; k < component->h; ++k) {
                    uint8_t* dst = base + static_cast<int64_t>(8 * j) * stride + 8 * (m * component->h + k);
                    if (idct(block, dst, stride, table) < 0) return JpegErrPrimitive;
                    block += kBlockCoefficients;
                }
            }
        }
    }

    const bool subsampled = instance->sampling == Sampling422 || instance->sampling == Sampling420;
    if (instance->sampling == Sampling422 && instance->outLayout == LayoutPlanar420)
        return JpegCopyPlanarBand(row, instance);
    if (subsampled) {
        const int32_t status = JpegUpsampleBand(row, instance);
        if (status != JpegOk) return status;
    }
    return instance->outLayout == LayoutPlanar420 ? JpegCopyPlanarBand(row, instance)
                                                  : JpegConvertBand(row, instance);
}

int32_t JpegDecodeSequential(JpegDecoder* instance) {
    if (!instance) return JpegErrNoDecoder;
    if (BitReaderStateReset(instance->entropy.Get(&instance->entropy)) != StatusOk) return JpegErrPrimitive;
    instance->marker = 0;
    // The work buffer's blocks may hold anything at first (63: clear them whole once). Without
    // the memory the rows clear every block whole, with the same result.
    int64_t blocks = 0;
    for (int32_t c = 0; c < instance->componentCount; ++c)
        blocks += static_cast<int64_t>(instance->components[c]->h) * instance->components[c]->v;
    blocks *= instance->mcusPerRow;
    std::unique_ptr<uint8_t[]> ends(blocks > 0 ? new (std::nothrow) uint8_t[static_cast<size_t>(blocks)]
                                               : nullptr);
    if (ends) std::memset(ends.get(), 63, static_cast<size_t>(blocks));
    instance->blockEnds = ends.get();
    // Every row is decoded and output whatever happened to the rows before it.
    for (int32_t row = 0; row < instance->mcuRows; ++row) {
        JpegDecodeMcuRow(instance->workBuffer, instance);
        JpegReconstructMcuRow(instance->workBuffer, row, instance);
    }
    instance->blockEnds = nullptr;
    return JpegOk;
}
