// The decoder's own picture of one JPEG image in one of the frame call's layouts, as a filter
// that delivers it must hand it on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/jpeg_decoder.h"

// The bytes of a row of width pixels in a layout (NV12: its chroma row, the wider of its two), the
// frame call's default step (that rounded up to a multiple of 4), and a frame's rows in memory and
// bytes at that step.
inline size_t LayoutRowBytes(int32_t format, size_t width) {
    switch (format) {
    case JpegFormatPackedBgrx: return 4 * width;
    case JpegFormatYuy2: return 4 * ((width + 1) / 2);
    case JpegFormatNv12: return 2 * ((width + 1) / 2);
    default: return 3 * width;
    }
}
inline size_t LayoutStep(int32_t format, size_t width) {
    return (LayoutRowBytes(format, width) + 3) & ~size_t{3};
}
inline size_t LayoutRows(int32_t format, size_t height) {
    return format == JpegFormatNv12 ? height + (height + 1) / 2 : height;
}
inline size_t LayoutBytes(int32_t format, size_t width, size_t height) {
    return LayoutStep(format, width) * LayoutRows(format, height);
}

// Top row first, rows `stride` bytes apart with the bytes between them zero; NV12's chroma rows
// follow its luma rows at the same stride. Empty when the decoder refuses the image.
inline std::vector<uint8_t> DecodedLayout(const std::vector<uint8_t>& jpeg, int width, int height,
                                          int32_t format, size_t stride) {
    std::vector<uint8_t> frame(stride * LayoutRows(format, static_cast<size_t>(height)), 0);
    JpegDecoder* decoder = nullptr;
    if (JpegDecoderCreate(&decoder) != 1) return {};
    const int32_t result = JpegDecodeFrameRows(static_cast<int32_t>(jpeg.size()), jpeg.data(), frame.data(),
                                               width, height, static_cast<int32_t>(stride), format, decoder);
    JpegDecoderDestroy(decoder);
    if (result != 0) return {};
    return frame;
}
