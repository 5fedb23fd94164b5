// What the filter must deliver for one JPEG image: the decoder's own picture of it, turned
// bottom-up, with RGB24 rows at the DIB stride (padding bytes zero).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder/jpeg_decoder.h"

// Empty when the decoder refuses the image.
inline std::vector<uint8_t> BottomUpFrame(const std::vector<uint8_t>& jpeg, int width, int height) {
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> topDown(stride * static_cast<size_t>(height), 0);
    JpegDecoder* decoder = nullptr;
    if (JpegDecoderCreate(&decoder) != 1) return {};
    const int32_t result = JpegDecodeFrame(static_cast<int32_t>(jpeg.size()), jpeg.data(), topDown.data(), width,
                                           height, JpegFormatPackedBgr, decoder);
    JpegDecoderDestroy(decoder);
    if (result != 0) return {};
    std::vector<uint8_t> bottomUp(topDown.size());
    for (size_t row = 0; row < static_cast<size_t>(height); ++row)
        std::memcpy(&bottomUp[row * stride], &topDown[(static_cast<size_t>(height) - 1 - row) * stride], stride);
    return bottomUp;
}
