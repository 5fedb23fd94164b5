#include "tools/mjpgplay/frame_files.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

size_t RowBytes(FrameLayout layout, size_t width) {
    switch (layout) {
    case FrameLayout::Rgb24: return 3 * width;
    case FrameLayout::Rgb32: return 4 * width;
    case FrameLayout::Yuy2: return 4 * ((width + 1) / 2);
    case FrameLayout::Nv12: return width;
    }
    return 0;
}

size_t ChromaRows(size_t height) { return (height + 1) / 2; }
size_t ChromaRowBytes(size_t width) { return 2 * ((width + 1) / 2); }

uint8_t Clamp(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// Y, Cb, Cr to R, G, B, in 8-bit fixed point, by the frame's range and matrix.
void YCbCrToRgb(int y, int cb, int cr, const PreviewColour& colour, uint8_t* rgb) {
    // Luma scale and the chroma weights (R from Cr, G from Cb and Cr, B from Cb), times 256.
    struct Weights {
        int luma, offset, rCr, gCb, gCr, bCb;
    };
    static constexpr Weights kWeights[2][2] = {
        {{298, 16, 409, 100, 208, 516}, {298, 16, 459, 55, 136, 541}}, // limited: BT.601, BT.709
        {{256, 0, 359, 88, 183, 454}, {256, 0, 403, 48, 120, 475}},    // full: BT.601, BT.709
    };
    const Weights& w = kWeights[colour.fullRange ? 1 : 0][colour.bt709 ? 1 : 0];
    const int c = w.luma * (y - w.offset);
    const int d = cb - 128;
    const int e = cr - 128;
    rgb[0] = Clamp((c + w.rCr * e + 128) >> 8);
    rgb[1] = Clamp((c - w.gCb * d - w.gCr * e + 128) >> 8);
    rgb[2] = Clamp((c + w.bCb * d + 128) >> 8);
}

void PutBe32(std::vector<uint8_t>* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t Crc32(const uint8_t* data, size_t length) {
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void PutChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
    PutBe32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    PutBe32(out, Crc32(out->data() + start, out->size() - start));
}

} // namespace

bool ParseFrameLayout(const std::string& name, FrameLayout* layout) {
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (FrameLayout candidate :
         {FrameLayout::Rgb24, FrameLayout::Rgb32, FrameLayout::Yuy2, FrameLayout::Nv12}) {
        if (upper == FrameLayoutName(candidate)) {
            *layout = candidate;
            return true;
        }
    }
    return false;
}

const char* FrameLayoutName(FrameLayout layout) {
    switch (layout) {
    case FrameLayout::Rgb24: return "RGB24";
    case FrameLayout::Rgb32: return "RGB32";
    case FrameLayout::Yuy2: return "YUY2";
    case FrameLayout::Nv12: return "NV12";
    }
    return "";
}

bool IsYuvLayout(FrameLayout layout) { return layout == FrameLayout::Yuy2 || layout == FrameLayout::Nv12; }

size_t FrameStride(FrameLayout layout, size_t width) { return (RowBytes(layout, width) + 3) & ~size_t{3}; }

size_t FrameBytes(FrameLayout layout, size_t width, size_t height) {
    return FrameStride(layout, width) * (height + (layout == FrameLayout::Nv12 ? ChromaRows(height) : 0));
}

std::vector<uint8_t> PackedPlanes(FrameLayout layout, const uint8_t* frame, size_t length, size_t width,
                                  size_t height) {
    if (!IsYuvLayout(layout) || !frame || length < FrameBytes(layout, width, height)) return {};
    const size_t stride = FrameStride(layout, width);
    const size_t row = RowBytes(layout, width);
    std::vector<uint8_t> planes;
    for (size_t y = 0; y < height; ++y)
        planes.insert(planes.end(), frame + y * stride, frame + y * stride + row);
    if (layout == FrameLayout::Nv12) {
        const uint8_t* chroma = frame + stride * height;
        for (size_t y = 0; y < ChromaRows(height); ++y)
            planes.insert(planes.end(), chroma + y * stride, chroma + y * stride + ChromaRowBytes(width));
    }
    return planes;
}

std::vector<uint8_t> PreviewRgb(FrameLayout layout, const std::vector<uint8_t>& planes, size_t width,
                                size_t height, PreviewColour colour) {
    std::vector<uint8_t> rgb(3 * width * height);
    if (layout == FrameLayout::Yuy2) {
        const size_t row = RowBytes(layout, width);
        if (planes.size() < row * height) return {};
        for (size_t y = 0; y < height; ++y) {
            for (size_t x = 0; x < width; ++x) {
                const uint8_t* pair = &planes[y * row + 4 * (x / 2)];
                YCbCrToRgb(pair[2 * (x % 2)], pair[1], pair[3], colour, &rgb[3 * (y * width + x)]);
            }
        }
        return rgb;
    }
    if (layout != FrameLayout::Nv12) return {};
    const size_t chromaRow = ChromaRowBytes(width);
    if (planes.size() < width * height + chromaRow * ChromaRows(height)) return {};
    const uint8_t* chroma = planes.data() + width * height;
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* pair = chroma + (y / 2) * chromaRow + 2 * (x / 2);
            YCbCrToRgb(planes[y * width + x], pair[0], pair[1], colour, &rgb[3 * (y * width + x)]);
        }
    }
    return rgb;
}

std::vector<uint8_t> PngFile(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height) {
    const size_t row = 3 * static_cast<size_t>(width);
    if (width == 0 || height == 0 || rgb.size() < row * height) return {};
    // The scan lines, each led by filter type 0 (none).
    std::vector<uint8_t> lines;
    lines.reserve((row + 1) * height);
    for (size_t y = 0; y < height; ++y) {
        lines.push_back(0);
        lines.insert(lines.end(), rgb.begin() + static_cast<std::ptrdiff_t>(y * row),
                     rgb.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
    }
    // A zlib stream of stored deflate blocks, then the Adler-32 of the lines.
    std::vector<uint8_t> zlib = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t length = std::min<size_t>(lines.size() - at, 65535);
        const bool last = at + length == lines.size();
        zlib.push_back(last ? 1 : 0);
        zlib.push_back(static_cast<uint8_t>(length));
        zlib.push_back(static_cast<uint8_t>(length >> 8));
        zlib.push_back(static_cast<uint8_t>(~length));
        zlib.push_back(static_cast<uint8_t>(~length >> 8));
        zlib.insert(zlib.end(), lines.begin() + static_cast<std::ptrdiff_t>(at),
                    lines.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    } while (at < lines.size());
    uint32_t a = 1, b = 0;
    for (uint8_t byte : lines) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBe32(&zlib, (b << 16) | a);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBe32(&header, width);
    PutBe32(&header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, truecolour, deflate, no filter, no interlace
    PutChunk(&png, "IHDR", header);
    PutChunk(&png, "IDAT", zlib);
    PutChunk(&png, "IEND", {});
    return png;
}
