// Feeds arbitrary bytes to the frame call, the way the filter does: one
// instance for every input, the caller's buffer sized from the image's own
// header, in both layouts.
#include <cstdint>
#include <vector>

#include "decoder/jpeg_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static JpegDecoder* decoder = [] {
        JpegDecoder* d = nullptr;
        JpegDecoderCreate(&d);
        return d;
    }();
    if (size > (1u << 20)) return 0;
    const int32_t length = static_cast<int32_t>(size);

    // Find the size the filter would have negotiated for this stream.
    JpegResetFrame(decoder);
    decoder->reader = JpegByteReader{data, length, 0};
    int32_t x = 0, y = 0;
    const int32_t status = JpegReadHeaders(decoder, &x, &y, nullptr, nullptr, nullptr, nullptr);
    const int64_t padded = static_cast<int64_t>(decoder->paddedWidth) * decoder->mcuRows * decoder->mcuHeight;
    JpegReleaseFrame(decoder);
    if (status != JpegOk || static_cast<int64_t>(x) * y > (1 << 22) || padded > (1 << 22)) {
        uint8_t small[64];
        JpegDecodeFrame(length, data, small, 4, 4, 1, decoder);
        return 0;
    }

    const int32_t stride = (3 * x + 3) & ~3;
    std::vector<uint8_t> packed(static_cast<size_t>(stride) * static_cast<size_t>(y) + 1);
    JpegDecodeFrame(length, data, packed.data(), x, y, 1, decoder);
    std::vector<uint8_t> planar(static_cast<size_t>(padded) * 3 / 2 + 1);
    JpegDecodeFrame(length, data, planar.data(), x, y, 2, decoder);
    return 0;
}
