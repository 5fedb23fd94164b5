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
bool HasLineBuffer(const JpegDecoder* frame, int32_t index) {
    const JpegComponent* component = frame->components[index];
    return component->hUpsample > 1 || component->vUpsample > 1;
}

using BlockRowTransform = decltype(DequantIdct8x8Blocks);

// The inverse transform of a block's side as reconstructed: at a reduced size only the
// coefficients that side can show are transformed.
BlockRowTransform* TransformOfSide(int32_t side) {
    switch (side) {
    case 4: return DequantIdct4x4Blocks;
    case 2: return DequantIdct2x2Blocks;
    case 1: return DequantIdct1x1Blocks;
    default: return DequantIdct8x8Blocks;
    }
}

// Dequantises and inverse-transforms the blocks of one MCU row: those of the subsampled chroma
// components into `lineBuffers` (one per component, laid out as the output stage reads them), or
// those of every other component into its band plane.
int32_t ReconstructBlocks(const int16_t* workBuffer, bool chroma, uint8_t* const* lineBuffers,
                          const JpegDecoder* frame, const JpegBandContext* band) {
    const int32_t pw = frame->paddedWidth;
    // The sequential path knows where each block's coefficients end (the work buffer's blocks and
    // the memory of their ends go in step); the progressive path's rows come without.
    const uint8_t* ends = workBuffer == band->workBuffer ? band->blockEnds : nullptr;
    int32_t blocksPerMcu = 0;
    for (int32_t c = 0; c < frame->componentCount; ++c)
        blocksPerMcu += frame->components[c]->h * frame->components[c]->v;
    // Block (j, k) of a component in every MCU of the row, in one call: they lie blocksPerMcu
    // blocks apart in the buffer and side x h samples apart in the output.
    const int32_t side = frame->blockSide;
    BlockRowTransform* const transform = TransformOfSide(side);
    int32_t first = 0;
    for (int32_t c = 0; c < frame->componentCount; ++c) {
        const JpegComponent* component = frame->components[c];
        const int32_t blocks = component->h * component->v;
        const bool low = HasLineBuffer(frame, c);
        if (low == chroma) {
            const DequantTable* table = frame->quantTables[component->quantTable].inverse;
            const int32_t lineStride = pw / component->hUpsample + 2;
            const int32_t stride = low ? lineStride : pw;
            uint8_t* base = low ? lineBuffers[c] : band->buffers[c].plane;
            if (low) {
                if (component->vUpsample == 2) base += lineStride;
                if (component->hUpsample == 2) base += 1;
            }
            for (int32_t j = 0; j < component->v; ++j) {
                for (int32_t k = 0; k < component->h; ++k) {
                    const int32_t index = first + j * component->h + k;
                    uint8_t* dst = base + static_cast<int64_t>(side * j) * stride + side * k;
                    if (transform(workBuffer + static_cast<int64_t>(index) * kBlockCoefficients,
                                  blocksPerMcu * kBlockCoefficients, ends ? ends + index : nullptr,
                                  blocksPerMcu, frame->mcusPerRow, dst, side * component->h, stride,
                                  table) < 0)
                        return JpegErrPrimitive;
                }
            }
        }
        first += blocks;
    }
    return JpegOk;
}

uint8_t* const* LineBuffers(const JpegDecoder* frame, const JpegBandContext* band, bool next,
                            uint8_t* (&buffers)[4]) {
    for (int32_t c = 0; c < 4; ++c) {
        const JpegBandBuffers* own =
            c < frame->componentCount && frame->components[c] ? &band->buffers[c] : nullptr;
        buffers[c] = own ? (next ? own->nextLineBuffer : own->lineBuffer) : nullptr;
    }
    return buffers;
}

// Band `row` to the output, once its planes and line buffers hold it.
int32_t OutputBand(int32_t row, const JpegDecoder* frame, JpegBandContext* band) {
    const bool subsampled = frame->sampling != Sampling444;
    if (frame->sampling == Sampling422 && frame->outLayout == LayoutPlanar420)
        return JpegCopyPlanarBand(row, frame, band);
    if (subsampled) {
        const int32_t status = JpegUpsampleBand(row, frame, band);
        if (status != JpegOk) return status;
    }
    if (frame->outLayout == LayoutPlanar420) return JpegCopyPlanarBand(row, frame, band);
    return JpegVideoLayout(frame->outLayout) ? JpegVideoBand(row, frame, band)
                                             : JpegConvertBand(row, frame, band);
}

} // namespace

bool JpegChromaAhead(const JpegDecoder* frame) {
    for (int32_t c = 0; c < frame->componentCount; ++c)
        if (frame->components[c] && frame->band.buffers[c].nextLineBuffer) return true;
    return false;
}

int32_t JpegPreparePicture(JpegDecoder* frame) {
    const int32_t status = JpegCheckPicture(frame);
    if (status != JpegOk) return status;
    frame->bandScratchBytes = JpegVideoBandScratch(frame);
    return JpegOk;
}

int32_t JpegReconstructMcuRow(const int16_t* workBuffer, int32_t row, const JpegDecoder* frame,
                              JpegBandContext* band) {
    uint8_t* buffers[4];
    int32_t status =
        ReconstructBlocks(workBuffer, true, LineBuffers(frame, band, false, buffers), frame, band);
    if (status == JpegOk) status = ReconstructBlocks(workBuffer, false, buffers, frame, band);
    return status == JpegOk ? OutputBand(row, frame, band) : status;
}

int32_t JpegReconstructBands(JpegRowSource rows, const JpegDecoder* frame, JpegBandContext* band) {
    return JpegReconstructBandRange(rows, 0, frame->mcuRows, frame, band);
}

int32_t JpegReconstructBandRange(JpegRowSource rows, int32_t first, int32_t end, const JpegDecoder* frame,
                                 JpegBandContext* band) {
    const auto rowCoefficients = [&rows, band](int32_t row) { return rows.row(rows.context, band, row); };
    int32_t result = JpegOk;
    const auto keep = [&result](int32_t status) {
        if (result == JpegOk) result = status;
    };
    if (first >= end) return JpegOk;
    if (!JpegChromaAhead(frame)) {
        for (int32_t row = first; row < end; ++row)
            keep(JpegReconstructMcuRow(rowCoefficients(row), row, frame, band));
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
        coefficients = rowCoefficients(first - 1);
        keep(ReconstructBlocks(coefficients, true, LineBuffers(frame, band, false, buffers), frame, band));
        keep(JpegUpsampleBand(first - 1, frame, band));
    }
    coefficients = rowCoefficients(first);
    keep(ReconstructBlocks(coefficients, true, LineBuffers(frame, band, false, buffers), frame, band));
    keep(ReconstructBlocks(coefficients, false, buffers, frame, band));
    for (int32_t row = first; row < end; ++row) {
        const bool next = row + 1 < frame->mcuRows;
        if (next) {
            coefficients = rowCoefficients(row + 1);
            keep(ReconstructBlocks(coefficients, true, LineBuffers(frame, band, true, buffers), frame, band));
        }
        keep(OutputBand(row, frame, band));
        if (next && row + 1 < end) {
            for (int32_t c = 0; c < frame->componentCount; ++c) {
                JpegBandBuffers* own = &band->buffers[c];
                if (HasLineBuffer(frame, c)) std::swap(own->lineBuffer, own->nextLineBuffer);
            }
            keep(ReconstructBlocks(coefficients, false, buffers, frame, band));
        }
    }
    return result;
}
