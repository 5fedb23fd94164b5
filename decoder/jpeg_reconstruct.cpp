// Reconstruction: the coefficient blocks of an MCU row dequantised and inverse-transformed into
// band-sized component buffers, the subsampled components of the next band reconstructed ahead
// where chroma is interpolated vertically, and the bands handed to the output stage, for every
// process that has blocks (sequential, progressive, arithmetic; in one scan or gathered).
#include <utility>

#include "decoder/jpeg_output.h"
#include "decoder/jpeg_reconstruct.h"

namespace {

constexpr int32_t kBlockCoefficients = 64;

// Components below full resolution are reconstructed into their line buffer, at their own
// resolution, and upsampled from there into their plane.
bool HasLineBuffer(const JpegDecoder* instance, int32_t index) {
    const JpegComponent* component = instance->components[index];
    return component->hUpsample > 1 || component->vUpsample > 1;
}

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

} // namespace

bool JpegChromaAhead(const JpegDecoder* instance) {
    for (int32_t c = 0; c < instance->componentCount; ++c)
        if (instance->components[c] && instance->components[c]->nextLineBuffer) return true;
    return false;
}

int32_t JpegPreparePicture(JpegDecoder* instance) {
    const int32_t status = JpegCheckPicture(instance);
    if (status != JpegOk) return status;
    instance->bandScratchBytes = JpegVideoBandScratch(instance);
    return JpegOk;
}

int32_t JpegReconstructMcuRow(const int16_t* workBuffer, int32_t row, JpegDecoder* instance) {
    uint8_t* buffers[4];
    int32_t status = ReconstructBlocks(workBuffer, true, LineBuffers(instance, false, buffers), instance);
    if (status == JpegOk) status = ReconstructBlocks(workBuffer, false, buffers, instance);
    return status == JpegOk ? OutputBand(row, instance) : status;
}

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
    if (!JpegChromaAhead(instance)) {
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
