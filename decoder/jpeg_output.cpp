// The output stage: subsampled components are enlarged to full resolution and
// the frame's colour space is turned into packed B, G, R pixels, or the band is
// copied into the planar 4:2:0 layout, one band (MCU row) at a time.
#include <cstring>

#include "decoder/jpeg_output.h"

namespace {

// Repeats the first and last sample of each low-resolution row into its border
// columns, which the triangular filters read.
void FillBorderColumns(uint8_t* lineBuffer, int32_t stride, int32_t firstRow, int32_t rows, int32_t samples) {
    for (int32_t row = firstRow; row < firstRow + rows; ++row) {
        uint8_t* line = lineBuffer + static_cast<int64_t>(row) * stride;
        line[0] = line[1];
        line[samples + 1] = line[samples];
    }
}

// Repeats each of `samples` samples `ratio` times (1 to 4): a constant count per loop, so that the
// compiler can widen it.
template <int32_t kRatio> void ReplicateSamples(const uint8_t* in, uint8_t* out, int32_t samples) {
    for (int32_t x = 0; x < samples; ++x)
        for (int32_t k = 0; k < kRatio; ++k) out[kRatio * x + k] = in[x];
}

void ReplicateRow(const uint8_t* in, uint8_t* out, int32_t samples, int32_t ratio) {
    switch (ratio) {
    case 1: CopyBytes(in, out, samples); break;
    case 2: ReplicateSamples<2>(in, out, samples); break;
    case 3: ReplicateSamples<3>(in, out, samples); break;
    default: ReplicateSamples<4>(in, out, samples); break;
    }
}

// Writes width x height pixels at dst, rows `stride` bytes apart (positive), from the component
// planes (stride paddedWidth) starting at their row firstRow, by the frame's colour space.
int32_t ConvertArea(const JpegDecoder* frame, const JpegBandContext* band, uint8_t* dst, int32_t stride,
                    PlaneSize size, int32_t firstRow) {
    const int32_t pw = frame->paddedWidth;
    const int64_t offset = static_cast<int64_t>(firstRow) * pw;
    const uint8_t* plane[4] = {};
    for (int32_t i = 0; i < frame->componentCount && i < 4; ++i) plane[i] = band->buffers[i].plane + offset;
    int32_t status = StatusOk;
    switch (frame->colorSpace) {
    case ColorGray: {
        const uint8_t* planes[3] = {plane[0], plane[0], plane[0]};
        status = ConvertPlanarToPacked3(planes, pw, dst, stride, size);
        break;
    }
    case ColorRgb: {
        const uint8_t* planes[3] = {plane[2], plane[1], plane[0]};
        status = ConvertPlanarToPacked3(planes, pw, dst, stride, size);
        break;
    }
    case ColorYCbCr: {
        const uint8_t* planes[3] = {plane[0], plane[1], plane[2]};
        status = ConvertYCbCrToBgr(planes, pw, dst, stride, size);
        break;
    }
    case ColorCmyk: {
        // The inks as stored (255 = no ink) in B, G, R order: Y, M, C.
        const uint8_t* planes[3] = {plane[2], plane[1], plane[0]};
        status = ConvertPlanarToPacked3(planes, pw, dst, stride, size);
        if (status == StatusOk) status = ApplyKeyToBgr(dst, stride, plane[3], pw, size, 0);
        break;
    }
    case ColorYcck: {
        // Y, Cb, Cr give R', G', B'; the inks are their complements.
        const uint8_t* planes[3] = {plane[0], plane[1], plane[2]};
        status = ConvertYCbCrToBgr(planes, pw, dst, stride, size);
        if (status == StatusOk) status = ApplyKeyToBgr(dst, stride, plane[3], pw, size, 1);
        break;
    }
    default:
        // Refused when the working buffers were obtained.
        return JpegErrUnsupported;
    }
    return status == StatusOk ? JpegOk : JpegErrPrimitive;
}

// YCbCr bands with chroma subsampled 2x1 or 2x2: B, G, R pixels are made with the chroma upsampled
// in the same pass straight from the line buffers, and the YUV layouts take the line buffers'
// chroma as it is, so band upsampling only puts the borders in place.
bool FusedOutput(const JpegDecoder* frame) {
    return frame->colorSpace == ColorYCbCr && frame->outLayout != LayoutPlanar420 &&
           (frame->sampling == Sampling422 || frame->sampling == Sampling420);
}

// The YUV layouts' colour (VideoColour flags) from the instance's settings. A grey picture's
// neutral chroma is the same under either matrix, so it is never converted.
int32_t VideoColourOf(const JpegDecoder* frame) {
    int32_t colour = frame->videoRange == JpegVideoRangeFull ? VideoColourFull : 0;
    if (frame->videoMatrix == JpegVideoMatrixBt709 && frame->colorSpace != ColorGray)
        colour |= VideoColourBt709;
    return colour;
}

// BT.709 luma takes the chroma at its own pixel, as the B, G, R output would have it: the fused
// bands then upsample their chroma into the planes as well, while the layouts' chroma still comes
// from the line buffers as it is.
bool LumaReadsChroma(const JpegDecoder* frame) {
    return (frame->outLayout == LayoutYuy2 || frame->outLayout == LayoutNv12) &&
           (VideoColourOf(frame) & VideoColourBt709) != 0;
}

// The band's B, G, R pixels at dst, rows step bytes apart (either sign), once the band's planes
// (and for the fused output, line buffers) hold it.
int32_t ConvertBandTo(const JpegDecoder* frame, const JpegBandContext* band, uint8_t* dst, int32_t step) {
    const PlaneSize size = {frame->outWidth, band->bandRows};
    if (FusedOutput(frame)) {
        // The chroma rows as the band upsampling left them, borders in place: the first sample of
        // the band's first low-resolution row. The fused primitives take a negative step too.
        JpegComponent* const* c = frame->components;
        const JpegBandBuffers* b = band->buffers;
        const int32_t pw = frame->paddedWidth;
        const int32_t lineStride = pw / 2 + 2;
        const bool vertical = c[1]->vUpsample == 2;
        const int32_t first = (vertical ? lineStride : 0) + 1;
        const uint8_t* chroma[2] = {b[1].lineBuffer + first, b[2].lineBuffer + first};
        const int32_t status =
            vertical ? ConvertYCbCr2x2ToBgr(b[0].plane, pw, chroma, lineStride, dst, step, size)
                     : ConvertYCbCr2x1ToBgr(b[0].plane, pw, chroma, lineStride, dst, step, size);
        return status == StatusOk ? JpegOk : JpegErrPrimitive;
    }
    if (step > 0) return ConvertArea(frame, band, dst, step, size, 0);
    // Rows toward lower addresses (a bottom-up frame written top row first): the primitives take
    // positive strides only, so each row is a call of its own.
    for (int32_t y = 0; y < band->bandRows; ++y) {
        const int32_t status =
            ConvertArea(frame, band, dst + static_cast<int64_t>(y) * step, -step, {frame->outWidth, 1}, y);
        if (status != JpegOk) return status;
    }
    return JpegOk;
}

// The band's chroma as the YUV layouts take it: two planes sharing a stride, at half width and at
// full (chromaRows = band rows) or half (band rows / 2, rounded up) height.
struct BandChroma {
    const uint8_t* plane[2];
    int32_t stride;
};

// Averaging down takes whole pairs of samples. Where the picture ends inside a pair (an odd
// width, or an odd number of rows in the last band) the pair's other half lies in the MCU
// padding, which holds anything the encoder put there, and, where the planes were refilled from
// B, G, R pixels of the picture only, the samples of other components. The picture's last column
// (width samples) and last row (of rows) are repeated into it instead, so that the edge pair
// averages the edge with itself. Per band, not per sample: the averaging loops stay as they are.
void RepeatEdgeIntoPadding(uint8_t* plane, int32_t stride, int32_t width, int32_t rows, bool oddColumn,
                           bool oddRow) {
    if (oddColumn)
        for (int32_t y = 0; y < rows; ++y) {
            uint8_t* line = plane + static_cast<int64_t>(y) * stride;
            line[width] = line[width - 1];
        }
    if (oddRow)
        CopyBytes(plane + static_cast<int64_t>(rows - 1) * stride,
                  plane + static_cast<int64_t>(rows) * stride, width + (oddColumn ? 1 : 0));
}

// Cb and Cr of the band at half width and, for NV12, half height, from what the band holds: the
// line buffers of 2x1 and 2x2 chroma, resampled only in the direction the layout differs in, and
// the full-resolution planes otherwise (at 0 and 1), averaged down. scratch takes what is made.
// The edge of the picture is repeated into the padding of the planes averaged.
int32_t LayoutChroma(const JpegDecoder* frame, const JpegBandContext* band, uint8_t* const* full,
                     uint8_t* scratch, BandChroma* out) {
    const JpegBandBuffers* b = band->buffers;
    const int32_t pw = frame->paddedWidth;
    const int32_t half = pw / 2;
    // Bands of one row (1/8 of the size, chroma not subsampled vertically) take no pair of rows:
    // NV12 takes the chroma of the even ones as it is (JpegVideoBand).
    const bool nv12 = frame->outLayout == LayoutNv12 && frame->mcuHeight > 1;
    const int32_t rows = band->bandRows;
    const int32_t chromaRows = nv12 ? (rows + 1) / 2 : rows;
    const int32_t pairs = (frame->outWidth + 1) / 2;
    uint8_t* made[2] = {scratch, scratch + static_cast<int64_t>(half) * frame->mcuHeight};
    int32_t status = StatusOk;
    if (!full) {
        const int32_t lineStride = half + 2;
        const bool vertical = frame->sampling == Sampling420;
        const int32_t first = (vertical ? lineStride : 0) + 1;
        for (int32_t k = 0; k < 2 && status == StatusOk; ++k) {
            uint8_t* line = b[1 + k].lineBuffer + first;
            out->plane[k] = line;
            out->stride = lineStride;
            if (vertical && !nv12) {
                // YUY2 from 2x2 chroma: the rows doubled by the triangle filter, borders in place.
                status = Upsample1x2(line, lineStride, {pairs, frame->mcuHeight / 2}, made[k], half,
                                     {pairs, rows});
                out->plane[k] = made[k];
                out->stride = half;
            } else if (!vertical && nv12) {
                // One stored sample a pixel pair already: only an odd last row lacks its pair.
                RepeatEdgeIntoPadding(line, lineStride, pairs, rows, false, (rows & 1) != 0);
                status = Downsample1x2(line, lineStride, made[k], half, {pairs, chromaRows});
                out->plane[k] = made[k];
                out->stride = half;
            }
        }
    } else {
        const int32_t width = frame->outWidth;
        for (int32_t k = 0; k < 2 && status == StatusOk; ++k) {
            RepeatEdgeIntoPadding(full[k], pw, width, rows, (width & 1) != 0, nv12 && (rows & 1) != 0);
            status = nv12 ? Downsample2x2(full[k], pw, made[k], half, {pairs, chromaRows})
                          : Downsample2x1(full[k], pw, made[k], half, {pairs, chromaRows});
            out->plane[k] = made[k];
        }
        out->stride = half;
    }
    return status == StatusOk ? JpegOk : JpegErrPrimitive;
}

} // namespace

int64_t JpegVideoBandScratch(const JpegDecoder* frame) {
    if (!JpegVideoLayout(frame->outLayout)) return 0;
    const int64_t pw = frame->paddedWidth;
    // Lossless rows: a row of B, G, R pixels. Bands: the band's B, G, R pixels, then its two
    // chroma planes at half width.
    if (frame->process == ProcessLossless) return 4 * pw;
    return 4 * pw * frame->mcuHeight;
}

int32_t JpegVideoBand(int32_t row, const JpegDecoder* frame, JpegBandContext* band) {
    if (row == frame->mcuRows - 1) band->bandRows = frame->mcuHeight - frame->padRows;
    const int32_t step = frame->outStride;
    const int32_t pw = frame->paddedWidth;
    const int32_t mh = frame->mcuHeight;
    const int32_t rows = band->bandRows;
    const PlaneSize size = {frame->outWidth, rows};
    const int64_t firstRow = static_cast<int64_t>(row) * mh;
    uint8_t* bgr = band->bandScratch;
    const int32_t bgrStride = 3 * pw;
    uint8_t* chromaScratch = bgr + static_cast<int64_t>(bgrStride) * mh;
    const JpegBandBuffers* c = band->buffers;
    if (frame->outLayout == LayoutPackedBgrx) {
        int32_t status = ConvertBandTo(frame, band, bgr, bgrStride);
        if (status != JpegOk) return status;
        status = ExpandBgrToBgrx(bgr, bgrStride, frame->output + firstRow * step, step, size);
        return status == StatusOk ? JpegOk : JpegErrPrimitive;
    }
    // YUV: luma and chroma from the planes, or from the band's B, G, R pixels where the image is in
    // another colour space (turned back into full-range Y, Cb, Cr in the planes, which the band no
    // longer needs). Grey images get neutral chroma.
    const uint8_t* luma = c[0].plane;
    uint8_t* full[2] = {};
    const bool grey = frame->colorSpace == ColorGray;
    if (frame->colorSpace != ColorYCbCr && !grey) {
        int32_t status = ConvertBandTo(frame, band, bgr, bgrStride);
        if (status != JpegOk) return status;
        uint8_t* planes[3] = {c[0].plane, c[1].plane, c[2].plane};
        if (ConvertBgrToYCbCr(bgr, bgrStride, planes, pw, size) != StatusOk) return JpegErrPrimitive;
    }
    if (!grey && !FusedOutput(frame)) {
        full[0] = c[1].plane;
        full[1] = c[2].plane;
    }
    BandChroma chroma{};
    const int32_t pairs = (frame->outWidth + 1) / 2;
    const bool nv12 = frame->outLayout == LayoutNv12;
    const int32_t chromaRows = nv12 ? (rows + 1) / 2 : rows;
    if (grey) {
        std::memset(chromaScratch, 128, static_cast<size_t>(pw) * mh);
        chroma = {{chromaScratch, chromaScratch}, pw / 2};
    } else {
        const int32_t status = LayoutChroma(frame, band, full[0] ? full : nullptr, chromaScratch, &chroma);
        if (status != JpegOk) return status;
    }
    // Luma with the full-resolution chroma at each pixel (read under BT.709 only; the planes hold
    // it, see LumaReadsChroma).
    const int32_t colour = VideoColourOf(frame);
    const uint8_t* lumaPlanes[3] = {luma, c[1].plane, c[2].plane};
    int32_t status = StatusOk;
    if (nv12) {
        uint8_t* lumaOut = frame->output + firstRow * step;
        uint8_t* chromaOut = frame->outChroma + firstRow / 2 * step;
        status = MapLumaToVideo(lumaPlanes, pw, lumaOut, step, size, colour);
        // Bands of one row: the even ones give the chroma row of their pair, whatever thread
        // makes the odd one.
        const bool chromaOfBand = mh > 1 || (row & 1) == 0;
        if (status == StatusOk && chromaOfBand)
            status = InterleaveChromaToVideo(chroma.plane, chroma.stride, chromaOut, step,
                                             {pairs, chromaRows}, colour);
    } else {
        status = ConvertYCbCrToYuy2Video(lumaPlanes, pw, chroma.plane, chroma.stride,
                                         frame->output + firstRow * step, step, size, colour);
    }
    return status == StatusOk ? JpegOk : JpegErrPrimitive;
}

int32_t JpegCheckPicture(const JpegDecoder* frame) {
    if (!frame) return JpegErrNoDecoder;
    // Lossless images are written as grey samples without this stage.
    if (frame->process == ProcessLossless) return JpegOk;
    const int32_t nf = frame->componentCount;
    const int32_t space = frame->colorSpace;
    if (nf == 2 || space == ColorUnknown) return JpegErrUnsupported;
    if (nf == 1 && frame->outLayout == LayoutPlanar420) return JpegErrUnsupported;
    // The planar layout takes the three classes with their plain factors only: its callers size the
    // padded frame by the class's MCU (8 x 8, 16 x 8, 16 x 16).
    if (frame->outLayout == LayoutPlanar420) {
        const int32_t sampling = frame->sampling;
        if (sampling != Sampling444 && sampling != Sampling422 && sampling != Sampling420)
            return JpegErrUnsupported;
        const int32_t side = frame->blockSide;
        if (frame->mcuWidth != (sampling == Sampling444 ? side : 2 * side) ||
            frame->mcuHeight != (sampling == Sampling420 ? 2 * side : side))
            return JpegErrUnsupported;
        // Its chroma takes every other row of a band: a band of one row (1/8 of the size, chroma
        // not subsampled vertically) has no pair to take them from.
        if (frame->mcuHeight % 2 != 0) return JpegErrUnsupported;
    }
    // The planar layout is made band by band; a progressive image has no bands to give.
    if (frame->process == ProcessProgressive && frame->outLayout == LayoutPlanar420)
        return JpegErrUnsupported;
    if ((space == ColorYCbCr || space == ColorRgb) && nf < 3) return JpegErrUnsupported;
    if ((space == ColorCmyk || space == ColorYcck) && nf != 4) return JpegErrUnsupported;
    return JpegOk;
}

int32_t JpegUpsampleBand(int32_t row, const JpegDecoder* frame, JpegBandContext* band) {
    const int32_t pw = frame->paddedWidth;
    const int32_t mh = frame->mcuHeight;
    const bool fused = FusedOutput(frame) && !LumaReadsChroma(frame);
    for (int32_t i = 0; i < frame->componentCount; ++i) {
        const JpegComponent* component = frame->components[i];
        JpegBandBuffers* own = &band->buffers[i];
        const int32_t hUp = component->hUpsample, vUp = component->vUpsample;
        if (hUp == 1 && vUp == 1) continue;
        const int32_t samples = pw / hUp;
        const int32_t stride = samples + 2;
        uint8_t* lb = own->lineBuffer;
        int32_t status = StatusOk;
        if (hUp == 2 && vUp == 1) {
            FillBorderColumns(lb, stride, 0, mh, samples);
            if (!fused) status = Upsample2x1(lb + 1, stride, {samples, mh}, own->plane, pw, {pw, mh});
        } else if (vUp == 2 && hUp <= 2) {
            const int32_t lowRows = mh / 2;
            if (hUp == 2) FillBorderColumns(lb, stride, 1, lowRows, samples);
            uint8_t* top = lb;
            uint8_t* first = lb + stride;
            uint8_t* last = lb + static_cast<int64_t>(lowRows) * stride;
            uint8_t* bottom = last + stride;
            // The top border is the previous band's last row, so the seam between
            // bands is interpolated. The bottom border is the next band's first
            // row where that is already reconstructed, and otherwise, as in the
            // last band, a copy of the band's own last row.
            CopyBytes(row == 0 ? first : own->savedRow, top, stride);
            CopyBytes(last, own->savedRow, stride);
            const bool nextReady = own->nextLineBuffer && row + 1 < frame->mcuRows;
            if (nextReady && hUp == 2) FillBorderColumns(own->nextLineBuffer, stride, 1, 1, samples);
            CopyBytes(nextReady ? own->nextLineBuffer + stride : last, bottom, stride);
            if (hUp == 1)
                status = Upsample1x2(first, stride, {samples, lowRows}, own->plane, pw, {pw, mh});
            else if (!fused)
                status = Upsample2x2(first + 1, stride, {samples, lowRows}, own->plane, pw, {pw, mh});
        } else {
            // Every other whole-number ratio repeats each sample over its ratio in both directions.
            // The reconstruction leaves a border row above a ratio of 2 down and a border column
            // left of a ratio of 2 across, as the filters want them.
            const uint8_t* origin = lb + (vUp == 2 ? stride : 0) + (hUp == 2 ? 1 : 0);
            for (int32_t y = 0; y < mh; y += vUp) {
                uint8_t* out = own->plane + static_cast<int64_t>(y) * pw;
                ReplicateRow(origin + static_cast<int64_t>(y / vUp) * stride, out, samples, hUp);
                for (int32_t k = 1; k < vUp; ++k) CopyBytes(out, out + static_cast<int64_t>(k) * pw, pw);
            }
        }
        if (status != StatusOk) return JpegErrPrimitive;
    }
    return JpegOk;
}

int32_t JpegConvertBand(int32_t row, const JpegDecoder* frame, JpegBandContext* band) {
    if (row == frame->mcuRows - 1) band->bandRows = frame->mcuHeight - frame->padRows;
    const int32_t step = frame->outStride;
    return ConvertBandTo(frame, band, frame->output + static_cast<int64_t>(row) * frame->mcuHeight * step,
                         step);
}

int32_t JpegCopyPlanarBand(int32_t row, const JpegDecoder* frame, JpegBandContext* band) {
    const int64_t pw = frame->paddedWidth;
    const int32_t mh = frame->mcuHeight;
    const int64_t luma = pw * frame->mcuRows * mh;
    const int64_t off = static_cast<int64_t>(row) * pw * mh;
    uint8_t* cb = frame->output + luma;
    uint8_t* cr = frame->output + luma * 5 / 4;
    const JpegBandBuffers* c = band->buffers;
    if (c[0].plane) CopyBytes(c[0].plane, frame->output + off, static_cast<int32_t>(pw * mh));
    const int32_t half = static_cast<int32_t>(pw / 2);
    const int64_t lineStride = half + 2;
    for (int32_t j = 0; j < mh; ++j) {
        // Cb from the even lines, Cr from the odd ones, every other sample.
        const bool even = (j & 1) == 0;
        uint8_t* dst = (even ? cb : cr) + off / 4 + (j - (even ? 0 : 1)) * pw / 4;
        const JpegBandBuffers* source = &c[even ? 1 : 2];
        if (frame->sampling == Sampling422) {
            CopyBytes(source->lineBuffer + j * lineStride + 1, dst, half);
        } else {
            const uint8_t* line = source->plane + j * pw;
            for (int32_t k = 0; k < half; ++k) dst[k] = line[2 * k];
        }
    }
    return JpegOk;
}
