// The decoder's public face and its frame loop: an instance made and released, and each frame
// call reset, read up to its first scan, checked against the caller's frame, then its scans read
// and decoded one by one with the coding process of the frame (the thread path chosen here), a
// picture gathered by several scans finished, and everything the frame took released.
#include <cstring>

#include "decoder/jpeg_frame.h"
#include "decoder/jpeg_instance.h"
#include "decoder/jpeg_markers.h"
#include "decoder/jpeg_parallel.h"
#include "decoder/jpeg_processes.h"
#include "decoder/jpeg_reconstruct.h"
#include "decoder/jpeg_workers.h"

namespace {

// Processor selection runs once per instance, at creation or at the latest at its first frame.
// Its status only says how the level was found.
void SelectProcessor(JpegDecoder* instance, ProcessorClass processorClass) {
    SelectProcessorDispatch(processorClass);
    instance->dispatchSelected = 1;
}

int32_t LayoutOf(int32_t format) {
    switch (format) {
    case JpegFormatPlanar420: return LayoutPlanar420;
    case JpegFormatPackedBgrx: return LayoutPackedBgrx;
    case JpegFormatYuy2: return LayoutYuy2;
    case JpegFormatNv12: return LayoutNv12;
    default: return LayoutPackedBgr;
    }
}

// The bytes of one row of width pixels in a layout with rows of their own (0 for the planar one).
int64_t RowBytes(int32_t layout, int64_t width) {
    switch (layout) {
    case LayoutPackedBgr: return 3 * width;
    case LayoutPackedBgrx: return 4 * width;
    case LayoutYuy2: return 4 * ((width + 1) / 2);
    case LayoutNv12: return 2 * ((width + 1) / 2);
    default: return 0;
    }
}

// A sequential image in one Huffman-coded scan. On several threads: restart segments side by side
// where the stream has restart intervals; without them, pieces of the entropy-coded data decoded
// side by side once each and tied up at their joins; else (damage, or a way that declines) the rows
// decoded here while the pool reconstructs them. Every way that declines leaves the instance as it
// was for the next one, down to one thread.
int32_t DecodeSequentialImage(JpegDecoder* instance) {
    const int32_t status = JpegBeginSequential(instance);
    if (status != JpegOk) return status;
    if (instance->threads > 1) {
        if (instance->restartInterval > 0 && JpegDecodeSegmentsInParallel(instance) == JpegOk) return JpegOk;
        if (instance->restartInterval == 0 && JpegDecodeSyncedSegments(instance) == JpegOk) return JpegOk;
        if (JpegDecodeRowsPipelined(instance) == JpegOk) return JpegOk;
    }
    return JpegDecodeSequentialRows(instance);
}

// A scan's entropy-coded data, by the coding process of its frame.
int32_t DecodeScanData(JpegDecoder* instance) {
    if (instance->arithmetic) return JpegDecodeArithmeticScan(instance);
    if (instance->process == ProcessSequential)
        return instance->sequentialScans ? JpegDecodeSequentialScan(instance)
                                         : DecodeSequentialImage(instance);
    if (instance->process == ProcessLossless) return JpegDecodeLossless(instance);
    if (instance->process == ProcessProgressive) return JpegDecodeProgressive(instance);
    return JpegErrUnsupported;
}

// A scan, once its buffers exist: its entropy-coded data read with the frame's band context's
// cursor from where the parser met the scan header, and the parser going on from where it ended.
int32_t DecodeScan(JpegDecoder* instance) {
    EntropyCursor& cursor = instance->band.cursor;
    cursor.data = instance->reader.data;
    cursor.size = instance->reader.size;
    cursor.pos = instance->reader.pos;
    cursor.marker = instance->marker;
    const int32_t status = DecodeScanData(instance);
    JpegBandToParser(instance);
    return status;
}

// MCU row `row` of the gathered coefficients.
const int16_t* GatheredRow(void* frame, JpegBandContext* /*band*/, int32_t row) {
    return JpegCoefficientRow(static_cast<JpegDecoder*>(frame), row);
}

// The end of an image whose scans were gathered in the coefficient buffer: its bands reconstructed
// and output from what the scans gathered, unless `status` (what the scans ended with) fails the
// image as a whole.
int32_t FinishGatheredPicture(int32_t status, JpegDecoder* instance) {
    switch (status) {
    case JpegErrBadFrameHeader: // another frame header: the buffers no longer fit the image
    case JpegErrNoMemory:
    case JpegErrUnsupported:
    case JpegErrNoDecoder: return status;
    default: break;
    }
    // Otherwise the scans ended, at the end of the image or of the data, at a scan that failed or
    // at a damaged segment between scans: the picture is made from what they gathered.
    // Only the packed and video layouts take a progressive picture; a sequential one goes out band
    // by band as from a single scan.
    if (instance->process == ProcessProgressive && instance->outLayout != LayoutPackedBgr &&
        !JpegVideoLayout(instance->outLayout))
        return JpegOk;
    bool ran = false;
    const JpegRowSource rows{GatheredRow, instance};
    const int32_t parallel = JpegReconstructBandsInParallel(rows, instance, &ran);
    if (ran) return parallel;
    instance->band.bandRows = instance->bandRows;
    return JpegReconstructBands(rows, instance, &instance->band);
}

} // namespace

int32_t JpegDecoderCreate(JpegDecoder** handle) {
    // The processor description is read even when creation then fails.
    const ProcessorClass processorClass = ReadProcessorClass();
    if (!handle) return 0;
    JpegDecoder* instance = JpegNewInstance();
    *handle = instance;
    if (!instance) return 0;
    // Before the tables: their builders run at the level selected.
    SelectProcessor(instance, processorClass);
    JpegInitInstance(instance);
    JpegWorkersAttach();
    return 1;
}

int32_t JpegDecoderSetThreads(JpegDecoder* instance, int32_t threads) {
    if (!instance || threads < 1) return 1;
    instance->threads = threads < kJpegMaxThreads ? threads : kJpegMaxThreads;
    return 0;
}

int32_t JpegDecoderSetVideoColour(JpegDecoder* instance, int32_t range, int32_t matrix) {
    if (!instance) return 1;
    if (range != JpegVideoRangeLimited && range != JpegVideoRangeFull) return 1;
    if (matrix != JpegVideoMatrixBt601 && matrix != JpegVideoMatrixBt709) return 1;
    instance->videoRange = range;
    instance->videoMatrix = matrix;
    return 0;
}

int32_t JpegDecoderSetScale(JpegDecoder* instance, int32_t scale) {
    if (!instance) return 1;
    if (scale != 1 && scale != 2 && scale != 4 && scale != 8) return 1;
    instance->scale = scale;
    return 0;
}

int32_t JpegDecoderGetFrameReport(const JpegDecoder* instance, JpegFrameReport* report) {
    if (!instance || !report) return 1;
    report->concealed = instance->frameConcealed;
    report->rowsConcealed = instance->rowsConcealed;
    return 0;
}

void JpegDecoderDestroy(JpegDecoder* instance) {
    if (!instance) return;
    JpegFreeGroupRecords(instance);
    JpegDeleteInstance(instance);
    JpegWorkersDetach();
}

int32_t JpegCheckOutputSize(const JpegDecoder* instance, int32_t width, int32_t height, int32_t layout) {
    if (!instance) return JpegErrNoDecoder;
    // The caller's buffer is sized from width and height in either layout: an
    // image of any other size would overrun it or come out sheared.
    if (layout != LayoutPackedBgr && layout != LayoutPlanar420 && !JpegVideoLayout(layout))
        return JpegErrFrameSize;
    const int32_t scale = instance->scale > 1 ? instance->scale : 1;
    // Lossless samples have no transform to reduce.
    if (scale > 1 && instance->process == ProcessLossless) return JpegErrUnsupported;
    if (JpegScaledSide(instance->width, scale) != width || JpegScaledSide(instance->height, scale) != height)
        return JpegErrFrameSize;
    return JpegOk;
}

int32_t JpegDecodeImage(JpegDecoder* instance) {
    if (!instance) return JpegErrNoDecoder;
    // The decoding pass starts again at the first scan header, which the header pass left the
    // reader on; the scans follow one another with the segments between them.
    instance->marker = 0;
    int32_t status = JpegOk;
    for (;;) {
        int32_t met = JpegMetEnd;
        status = JpegReadToNextScan(instance, &met);
        if (status != JpegOk || met == JpegMetEnd) break;
        // A progressive image is made of many scans, and so is a sequential one whose first scan
        // left components out; beyond the last scan it may take, the image ends here with what
        // its scans gathered.
        const bool gathered = instance->process == ProcessProgressive || instance->sequentialScans;
        if (gathered && instance->scanCount >= kJpegMaxScans) break;
        status = JpegPreparePicture(instance);
        if (status == JpegOk) status = JpegAllocateFrameBuffers(instance);
        if (status != JpegOk) break;
        status = DecodeScan(instance);
        // After a gathered scan the segments between scans follow, starting at the marker that
        // ended the entropy-coded data if the scan met it.
        if (!gathered || status != JpegOk) break;
    }
    if (instance->scanCount == 0) return status;
    if (instance->process != ProcessProgressive && !instance->sequentialScans) return status;
    return FinishGatheredPicture(status, instance);
}

int32_t JpegDecodeFrame(int32_t length, const uint8_t* data, uint8_t* out, int32_t width, int32_t height,
                        int32_t format, JpegDecoder* instance) {
    // A width no row can hold gets the step 0, which the call refuses after its first checks.
    const int64_t bytes = (RowBytes(LayoutOf(format), width) + 3) & ~int64_t{3};
    const int32_t step = width > 0 && bytes <= INT32_MAX ? static_cast<int32_t>(bytes) : 0;
    return JpegDecodeFrameRows(length, data, out, width, height, step, format, instance);
}

int32_t JpegReadFrameSize(int32_t length, const uint8_t* data, int32_t* width, int32_t* height,
                          JpegDecoder* instance) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (!instance || length <= 0 || !data) return 1;
    JpegResetFrame(instance);
    instance->reader = JpegByteReader{data, length, 0};
    int32_t x = 0, y = 0;
    const int32_t status = JpegFindFrameSize(instance, &x, &y);
    JpegReleaseFrame(instance);
    // No frame header, or a height left to a DNL segment: no frame call would take the image.
    if (status != JpegOk || x <= 0 || y <= 0) return 1;
    if (width) *width = x;
    if (height) *height = y;
    return 0;
}

namespace {

int32_t DecodeFrame(int32_t length, const uint8_t* data, uint8_t* out, uint8_t* chroma, int32_t width,
                    int32_t height, int32_t rowStep, int32_t format, JpegDecoder* instance) {
    if (!instance) return 1;
    // Every frame call reports on its own frame, a refused one included.
    instance->frameConcealed = 0;
    instance->rowsConcealed = 0;
    if (!instance->dispatchSelected) SelectProcessor(instance, ReadProcessorClass());
    if (length <= 0 || !data || !out) return 1;
    const int32_t layout = LayoutOf(format);
    // Rows must not overlap; the planar layout has rows of its own. YUV rows go top row first.
    if (layout != LayoutPlanar420) {
        if ((layout == LayoutYuy2 || layout == LayoutNv12) && rowStep < 0) return 1;
        if ((rowStep >= 0 ? rowStep : -static_cast<int64_t>(rowStep)) < RowBytes(layout, width)) return 1;
    }

    JpegResetFrame(instance);
    instance->reader = JpegByteReader{data, length, 0};
    int32_t x = 0, y = 0, nf = 0, colorSpace = 0, sampling = 0, precision = 0;
    int32_t status = JpegReadHeaders(instance, &x, &y, &nf, &colorSpace, &sampling, &precision);
    if (status == JpegOk) status = JpegCheckOutputSize(instance, width, height, layout);
    if (status != JpegOk) {
        JpegReleaseFrame(instance);
        return 1;
    }
    // The caller's size, checked above: the picture's own at scale 1, else reduced.
    instance->output = out;
    instance->outChroma = layout != LayoutNv12 ? nullptr
                          : chroma             ? chroma
                                               : out + static_cast<int64_t>(rowStep) * height;
    instance->outWidth = width;
    instance->outHeight = height;
    instance->outStride = layout == LayoutPlanar420 ? (3 * width + 3) & ~3 : rowStep;
    instance->outLayout = layout;
    status = JpegDecodeImage(instance);
    JpegReleaseFrame(instance);
    // The processes counted the rows they concealed; a frame that failed has no picture to report on.
    if (status != JpegOk) instance->rowsConcealed = 0;
    instance->frameConcealed = instance->rowsConcealed > 0 ? 1 : 0;
    return status == JpegOk ? 0 : 1;
}

} // namespace

int32_t JpegDecodeFrameRows(int32_t length, const uint8_t* data, uint8_t* out, int32_t width, int32_t height,
                            int32_t rowStep, int32_t format, JpegDecoder* instance) {
    return DecodeFrame(length, data, out, nullptr, width, height, rowStep, format, instance);
}

int32_t JpegDecodeFrameNv12(int32_t length, const uint8_t* data, uint8_t* luma, uint8_t* chroma,
                            int32_t width, int32_t height, int32_t rowStep, JpegDecoder* instance) {
    if (!chroma) return 1;
    return DecodeFrame(length, data, luma, chroma, width, height, rowStep, JpegFormatNv12, instance);
}

int32_t JpegFindImageEnd(int32_t length, const uint8_t* data, int32_t* imageLength, int32_t* fieldPolarity) {
    if (imageLength) *imageLength = 0;
    if (fieldPolarity) *fieldPolarity = -1;
    if (!data || length < 4 || data[0] != 0xFF || data[1] != kSoi) return 1;
    int32_t polarity = -1;
    int64_t pos = 2;
    for (;;) {
        // The next marker: fill bytes before it are passed over, as the marker search does.
        while (pos < length && data[pos] != 0xFF) ++pos;
        while (pos < length && data[pos] == 0xFF) ++pos;
        if (pos >= length) return 1;
        const int32_t code = data[pos++];
        // Some encoders leave out the EOI of all but a few images: the next image's SOI ends
        // this one just as well.
        if (code == kSoi) {
            pos -= 2;
            break;
        }
        if (code == 0x00 || (code >= kRst0 && code <= kRst7)) continue;
        if (code == kEoi) break;
        if (pos + 2 > length) return 1;
        const int32_t segment = data[pos] << 8 | data[pos + 1];
        if (segment < 2 || pos + segment > length) return 1;
        // Only the first image's own segment counts; a second one in it changes nothing.
        if (code == kApp0 && segment >= 2 + 5 && polarity < 0 && std::memcmp(data + pos + 2, "AVI1", 4) == 0)
            polarity = data[pos + 6];
        pos += segment;
        if (code != kSos) continue;
        // Entropy-coded data: a 0xFF byte is either stuffed (0x00 after it), a restart marker
        // inside the data, or the marker that ends the scan.
        while (pos + 1 < length && !(data[pos] == 0xFF && data[pos + 1] != 0x00 &&
                                     !(data[pos + 1] >= kRst0 && data[pos + 1] <= kRst7)))
            ++pos;
    }
    if (imageLength) *imageLength = static_cast<int32_t>(pos);
    if (fieldPolarity) *fieldPolarity = polarity;
    return 0;
}
