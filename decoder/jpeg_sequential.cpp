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
#include <utility>

#include "decoder/jpeg_internal.h"

namespace {

constexpr int32_t kBlockCoefficients = 64;

// Components below full resolution are reconstructed into their line buffer, at their own
// resolution, and upsampled from there into their plane.
bool HasLineBuffer(const JpegDecoder* instance, int32_t index) {
    const JpegComponent* component = instance->components[index];
    return component->hUpsample > 1 || component->vUpsample > 1;
}

} // namespace

int32_t JpegScanMcuComponents(JpegDecoder* instance, SequentialMcuComponent* components) {
    // Frame-header order: the order of the scan header plays no part.
    int32_t blocksPerMcu = 0;
    for (int32_t c = 0; c < instance->componentCount; ++c) {
        JpegComponent* component = instance->components[c];
        const JpegHuffmanTable* dc = JpegScanHuffmanTable(instance, component->dcTable);
        const JpegHuffmanTable* ac = JpegScanHuffmanTable(instance, 4 + component->acTable);
        components[c].dcSpec = dc->spec;
        components[c].acSpec = ac->spec;
        components[c].dcLookup = dc->lookup;
        components[c].acLookup = ac->lookup;
        components[c].dcPred = &component->dcPredictor;
        components[c].blocks = component->h * component->v;
        blocksPerMcu += components[c].blocks;
    }
    return blocksPerMcu;
}

int32_t JpegDecodeMcuRow(int16_t* workBuffer, JpegDecoder* instance) {
    BitReaderState* state = instance->entropy.Get(&instance->entropy);
    JpegByteReader* reader = &instance->reader;
    SequentialMcuComponent components[4] = {};
    const int32_t blocksPerMcu = JpegScanMcuComponents(instance, components);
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

int32_t JpegDecodeMcus(int16_t* workBuffer, int64_t count, JpegDecoder* instance) {
    if (instance->restartInterval != 0) return JpegErrUnsupported;
    BitReaderState* state = instance->entropy.Get(&instance->entropy);
    JpegByteReader* reader = &instance->reader;
    SequentialMcuComponent components[4] = {};
    JpegScanMcuComponents(instance, components);
    while (count > 0) {
        const int32_t run = count < instance->mcusPerRow ? static_cast<int32_t>(count) : instance->mcusPerRow;
        int32_t done = 0;
        if (DecodeMcusSequential(reader->data, reader->size, &reader->pos, workBuffer, instance->blockEnds,
                                 run, components, instance->componentCount, &instance->marker, state,
                                 &done) < 0)
            return JpegErrPrimitive;
        count -= run;
    }
    return JpegOk;
}

namespace {

// Dequantises and inverse-transforms the blocks of one MCU row: those of the subsampled chroma
// components into `lineBuffers` (one per component, laid out as the output stage reads them), or
// those of every other component into its band plane.
int32_t ReconstructBlocks(const int16_t* workBuffer, bool chroma, uint8_t* const* lineBuffers,
                          JpegDecoder* instance) {
    const int32_t pw = instance->paddedWidth;
    // The sequential path knows where each block's coefficients end (the work buffer's blocks and
    // the memory of their ends go in step); the progressive path's rows come without.
    const uint8_t* ends = workBuffer == instance->workBuffer ? instance->blockEnds : nullptr;
    int32_t blocksPerMcu = 0;
    for (int32_t c = 0; c < instance->componentCount; ++c)
        blocksPerMcu += instance->components[c]->h * instance->components[c]->v;
    // Block (j, k) of a component in every MCU of the row, in one call: they lie blocksPerMcu
    // blocks apart in the buffer and 8 h samples apart in the output.
    int32_t first = 0;
    for (int32_t c = 0; c < instance->componentCount; ++c) {
        JpegComponent* component = instance->components[c];
        const int32_t blocks = component->h * component->v;
        const bool low = HasLineBuffer(instance, c);
        if (low == chroma) {
            const DequantTable* table = instance->quantTables[component->quantTable].inverse;
            const int32_t lineStride = pw / component->hUpsample + 2;
            const int32_t stride = low ? lineStride : pw;
            uint8_t* base = low ? lineBuffers[c] : component->plane;
            if (low) {
                if (component->vUpsample == 2) base += lineStride;
                if (component->hUpsample == 2) base += 1;
            }
            for (int32_t j = 0; j < component->v; ++j) {
                for (int32_t k = 0; k < component->h; ++k) {
                    const int32_t index = first + j * component->h + k;
                    uint8_t* dst = base + static_cast<int64_t>(8 * j) * stride + 8 * k;
                    if (DequantIdct8x8Blocks(workBuffer + static_cast<int64_t>(index) * kBlockCoefficients,
                                             blocksPerMcu * kBlockCoefficients, ends ? ends + index : nullptr,
                                             blocksPerMcu, instance->mcusPerRow, dst, 8 * component->h,
                                             stride, table) < 0)
                        return JpegErrPrimitive;
                }
            }
        }
        first += blocks;
    }
    return JpegOk;
}

uint8_t* const* LineBuffers(JpegDecoder* instance, bool next, uint8_t* (&buffers)[4]) {
    for (int32_t c = 0; c < 4; ++c) {
        const JpegComponent* component = c < instance->componentCount ? instance->components[c] : nullptr;
        buffers[c] = component ? (next ? component->nextLineBuffer : component->lineBuffer) : nullptr;
    }
    return buffers;
}

// Band `row` to the output, once its planes and line buffers hold it.
int32_t OutputBand(int32_t row, JpegDecoder* instance) {
    const bool subsampled = instance->sampling != Sampling444;
    if (instance->sampling == Sampling422 && instance->outLayout == LayoutPlanar420)
        return JpegCopyPlanarBand(row, instance);
    if (subsampled) {
        const int32_t status = JpegUpsampleBand(row, instance);
        if (status != JpegOk) return status;
    }
    if (instance->outLayout == LayoutPlanar420) return JpegCopyPlanarBand(row, instance);
    return JpegVideoLayout(instance->outLayout) ? JpegVideoBand(row, instance)
                                                : JpegConvertBand(row, instance);
}

// Whether the subsampled components of the next band are reconstructed ahead of this band's
// output (when one of them is interpolated vertically, as 4:2:0 chroma is).
bool ChromaAhead(const JpegDecoder* instance) {
    for (int32_t c = 0; c < instance->componentCount; ++c)
        if (instance->components[c] && instance->components[c]->nextLineBuffer) return true;
    return false;
}

} // namespace

int32_t JpegReconstructMcuRow(const int16_t* workBuffer, int32_t row, JpegDecoder* instance) {
    uint8_t* buffers[4];
    int32_t status = ReconstructBlocks(workBuffer, true, LineBuffers(instance, false, buffers), instance);
    if (status == JpegOk) status = ReconstructBlocks(workBuffer, false, buffers, instance);
    return status == JpegOk ? OutputBand(row, instance) : status;
}

namespace {

// The work buffer after the next MCU row was decoded into it.
const int16_t* DecodeNextRow(JpegDecoder* instance, int32_t /*row*/) {
    JpegDecodeMcuRow(instance->workBuffer, instance);
    return instance->workBuffer;
}

} // namespace

int32_t JpegReconstructBands(const int16_t* (*rowCoefficients)(JpegDecoder* instance, int32_t row),
                             JpegDecoder* instance) {
    return JpegReconstructBandRange(rowCoefficients, 0, instance->mcuRows, instance);
}

int32_t JpegReconstructBandRange(const int16_t* (*rowCoefficients)(JpegDecoder* instance, int32_t row),
                                 int32_t first, int32_t end, JpegDecoder* instance) {
    int32_t result = JpegOk;
    const auto keep = [&result](int32_t status) {
        if (result == JpegOk) result = status;
    };
    if (first >= end) return JpegOk;
    if (!ChromaAhead(instance)) {
        for (int32_t row = first; row < end; ++row)
            keep(JpegReconstructMcuRow(rowCoefficients(instance, row), row, instance));
        return result;
    }
    // Vertical interpolation (4:2:0, 4:4:0): the last rows of a band are interpolated against the
    // next band's first low-resolution row, so the next MCU row's coefficients are taken, and its
    // subsampled components reconstructed, before a band goes out. Its luma follows once the band
    // is out of the plane. The rows are taken in order, each once, and each stays where it is
    // until both parts are made: the sequential path's one work buffer still holds the row
    // before's blocks where a damaged row gives up, as concealment wants.
    uint8_t* buffers[4];
    const int16_t* coefficients = nullptr;
    if (first > 0) {
        // A range below the top starts from the band above's subsampled rows, whose last row the
        // first band's top rows are interpolated against; that band itself is not output.
        coefficients = rowCoefficients(instance, first - 1);
        keep(ReconstructBlocks(coefficients, true, LineBuffers(instance, false, buffers), instance));
        keep(JpegUpsampleBand(first - 1, instance));
    }
    coefficients = rowCoefficients(instance, first);
    keep(ReconstructBlocks(coefficients, true, LineBuffers(instance, false, buffers), instance));
    keep(ReconstructBlocks(coefficients, false, buffers, instance));
    for (int32_t row = first; row < end; ++row) {
        const bool next = row + 1 < instance->mcuRows;
        if (next) {
            coefficients = rowCoefficients(instance, row + 1);
            keep(ReconstructBlocks(coefficients, true, LineBuffers(instance, true, buffers), instance));
        }
        keep(OutputBand(row, instance));
        if (next && row + 1 < end) {
            for (int32_t c = 0; c < instance->componentCount; ++c) {
                JpegComponent* component = instance->components[c];
                if (HasLineBuffer(instance, c)) std::swap(component->lineBuffer, component->nextLineBuffer);
            }
            keep(ReconstructBlocks(coefficients, false, buffers, instance));
        }
    }
    return result;
}

int32_t JpegBeginSequential(JpegDecoder* instance) {
    if (!instance) return JpegErrNoDecoder;
    if (BitReaderStateReset(instance->entropy.Get(&instance->entropy)) != StatusOk) return JpegErrPrimitive;
    instance->marker = 0;
    return JpegOk;
}

int32_t JpegDecodeSequentialRows(JpegDecoder* instance) {
    // The work buffer's blocks may hold anything at first (63: clear them whole once). Without
    // the memory the rows clear every block whole, with the same result.
    int64_t blocks = 0;
    for (int32_t c = 0; c < instance->componentCount; ++c)
        blocks += static_cast<int64_t>(instance->components[c]->h) * instance->components[c]->v;
    blocks *= instance->mcusPerRow;
    uint8_t* ends = static_cast<uint8_t*>(AlignedAlloc(blocks));
    if (ends) std::memset(ends, 63, static_cast<size_t>(blocks));
    instance->blockEnds = ends;
    // Every row is decoded and output whatever happened to the rows before it.
    JpegReconstructBands(DecodeNextRow, instance);
    instance->blockEnds = nullptr;
    AlignedFree(ends);
    return JpegOk;
}
