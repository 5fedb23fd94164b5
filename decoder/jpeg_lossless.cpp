// Lossless decoding of one-component images, a row at a time: the row's
// differences are decoded, the row is rebuilt from them and the row above, and
// written out as 8-bit grey at once.
//
// Prediction starts afresh at the beginning of the scan and of every restart
// interval: the first row of each is rebuilt like the first row of the image.
// This is why an interval must hold whole rows.
//
// Unlike the sequential process nothing is concealed: the first difference
// that cannot be decoded fails the frame, and the rows already written stay.
#include <cstring>

#include "decoder/jpeg_instance.h"
#include "decoder/jpeg_markers.h"
#include "decoder/jpeg_processes.h"

int32_t JpegDecodeLosslessRow(int16_t* differences, int32_t* restarted, JpegDecoder* instance) {
    JpegComponent* component = instance->components[0];
    const JpegHuffmanTable* table = JpegScanHuffmanTable(instance, component->dcTable);
    *restarted = 0;
    for (int32_t m = 0; m < instance->width; ++m) {
        if (instance->restartInterval != 0 && instance->band.restartCountdown == 0) {
            const int32_t status = JpegRestartBand(instance, &instance->band);
            if (status != JpegOk) return status;
            *restarted = 1;
        }
        if (DecodeDiffLossless(&instance->band.cursor, differences + m, table->spec) < 0)
            return JpegErrPrimitive;
        --instance->band.restartCountdown;
    }
    return JpegOk;
}

namespace {

// A grey row in a video layout: B = G = R with 255 after, or luma in the instance's range with
// neutral chroma.
int32_t OutputVideoRow(const int16_t* samples, int32_t row, JpegDecoder* instance) {
    const int32_t x = instance->width;
    const PlaneSize size{x, 1};
    const int32_t step = instance->outStride;
    uint8_t* grey = instance->band.buffers[0].plane;
    uint8_t* scratch = instance->band.bandScratch;
    uint8_t* dst = instance->output + static_cast<int64_t>(row) * step;
    int32_t status = LosslessClampToBytes(samples, 2 * x, grey, x, size);
    if (status != StatusOk) return status;
    const int32_t pairs = (x + 1) / 2;
    // Neutral chroma is the same under either matrix: only the range applies to a grey row.
    const int32_t colour = instance->videoRange == JpegVideoRangeFull ? VideoColourFull : 0;
    switch (instance->outLayout) {
    case LayoutPackedBgrx: {
        const uint8_t* planes[3] = {grey, grey, grey};
        status = ConvertPlanarToPacked3(planes, x, scratch, 3 * x, size);
        return status == StatusOk ? ExpandBgrToBgrx(scratch, 3 * x, dst, step, size) : status;
    }
    case LayoutYuy2: {
        std::memset(scratch, 128, static_cast<size_t>(pairs));
        const uint8_t* chroma[2] = {scratch, scratch};
        return ConvertYCbCrToYuy2Video(&grey, x, chroma, pairs, dst, step, size, colour);
    }
    default:
        // NV12: the chroma row under each pair of luma rows is neutral.
        if ((row & 1) == 0)
            std::memset(instance->outChroma + static_cast<int64_t>(row / 2) * step, 128,
                        2 * static_cast<size_t>(pairs));
        return MapLumaToVideo(&grey, x, dst, step, size, colour);
    }
}

} // namespace

int32_t JpegOutputLosslessRow(int16_t* differences, int32_t row, int32_t firstOfInterval,
                              JpegDecoder* instance) {
    JpegComponent* component = instance->components[0];
    const int32_t x = instance->width;
    int32_t status = firstOfInterval ? LosslessReconstructFirstRow(differences, component->rowCurrent, x,
                                                                   instance->precision, instance->al)
                                     : LosslessReconstructRow(differences, component->rowPrevious,
                                                              component->rowCurrent, x, instance->ss);
    if (status != StatusOk) return JpegErrPrimitive;

    // The next row is predicted from the samples as reconstructed; only what is
    // written is shifted back to the full precision. The differences are spent
    // by now and hold the shifted copy.
    const int16_t* samples = component->rowCurrent;
    if (instance->al != 0) {
        if (CopyBytes(component->rowCurrent, differences, 2 * x) != StatusOk ||
            LosslessShiftLeft(instance->al, differences, x) != StatusOk)
            return JpegErrPrimitive;
        samples = differences;
    }

    const PlaneSize size{x, 1};
    if (instance->outLayout == LayoutPackedBgr) {
        // Packed rows are grey pixels, B = G = R, at the caller's stride.
        uint8_t* grey = instance->band.buffers[0].plane;
        const uint8_t* planes[3] = {grey, grey, grey};
        status = LosslessClampToBytes(samples, 2 * x, grey, x, size);
        if (status == StatusOk)
            status = ConvertPlanarToPacked3(
                planes, x, instance->output + static_cast<int64_t>(row) * instance->outStride, 3 * x, size);
    } else if (JpegVideoLayout(instance->outLayout)) {
        status = OutputVideoRow(samples, row, instance);
    } else {
        // The planar layout gets the samples as its luma plane, rows X bytes apart.
        status =
            LosslessClampToBytes(samples, 2 * x, instance->output + static_cast<int64_t>(row) * x, x, size);
    }
    if (status != StatusOk) return JpegErrPrimitive;

    int16_t* done = component->rowCurrent;
    component->rowCurrent = component->rowPrevious;
    component->rowPrevious = done;
    return JpegOk;
}

int32_t JpegDecodeLossless(JpegDecoder* instance) {
    if (!instance) return JpegErrNoDecoder;
    // Prediction restarts with each interval, and the rows are rebuilt whole:
    // an interval that ends inside a row cannot be reconstructed that way.
    if (instance->width <= 0) return JpegErrUnsupported;
    if (instance->restartInterval != 0 && instance->restartInterval % instance->width != 0)
        return JpegErrUnsupported;
    if (BitReaderStateReset(&instance->band.cursor.bits) != StatusOk) return JpegErrPrimitive;
    instance->band.cursor.marker = 0;
    for (int32_t row = 0; row < instance->height; ++row) {
        int32_t restarted = 0;
        int32_t status = JpegDecodeLosslessRow(instance->band.workBuffer, &restarted, instance);
        if (status == JpegOk)
            status = JpegOutputLosslessRow(instance->band.workBuffer, row, row == 0 || restarted, instance);
        if (status != JpegOk) return status;
    }
    return JpegOk;
}
