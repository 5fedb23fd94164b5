// The decoder's own picture of one JPEG image in one of the frame call's layouts, as a filter
// that delivers it must hand it on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/jpeg_decoder.h"

// Top row first, rows `stride` bytes apart with the bytes between them zero; NV12's chroma rows
// follow its luma rows at the same stride. Empty when the decoder refuses the image.
inline std::vector<uint8_t> DecodedLayout(const std::vector<uint8_t>& jpeg, int width, int height,
                                          int32_t format, size_t stride) {
    const size_t rows = static_cast<size_t>(height) + (format == JpegFormatNv12 ? (height + 1) / 2 : 0);
    std::vector<uint8_t> frame(stride * rows, 0);
    JpegDecoder* decoder = nullptr;
    if (JpegDecoderCreate(&decoder) != 1) return {};
    const int32_t result = JpegDecodeFrameRows(static_cast<int32_t>(jpeg.size()), jpeg.data(), frame.data(),
                                               width, height, static_cast<int32_t>(stride), format, decoder);
    JpegDecoderDestroy(decoder);
    if (result != 0) return {};
    return frame;
}
