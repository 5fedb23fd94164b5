// libjpeg-turbo as the reference decoder (and as a real encoder for test
// pictures), and the comparison of our packed B, G, R frames with its output.
// Native builds only: the Windows build has no libturbojpeg.
#pragma once

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// A packed B, G, R picture with rows padded to a multiple of 4 bytes, the
// layout of the frame call.
struct BgrPicture {
    int32_t width = 0, height = 0, stride = 0;
    std::vector<uint8_t> pixels;

    void Resize(int32_t w, int32_t h, uint8_t fill) {
        width = w;
        height = h;
        stride = (3 * w + 3) & ~3;
        pixels.assign(static_cast<size_t>(stride) * h, fill);
    }
    const uint8_t* Row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * stride; }
};

// What the reference decoder says about a file.
struct ReferenceFrame {
    bool ok = false;
    std::string error;
    int32_t subsampling = -1; // TJSAMP_*
    int32_t colorspace = -1;  // TJCS_*
    BgrPicture picture;
};

// Decodes with the accurate integer IDCT and fancy upsampling (flags 0). Four-
// component files are decoded to C, M, Y, K as they are stored (255 = no ink)
// and turned into B, G, R with R = C * K / 255 (likewise G from M, B from Y),
// rounded to nearest.
inline ReferenceFrame TurboDecode(const std::vector<uint8_t>& jpeg) {
    ReferenceFrame frame;
    tjhandle handle = tjInitDecompress();
    if (!handle) {
        frame.error = "tjInitDecompress failed";
        return frame;
    }
    const auto size = static_cast<unsigned long>(jpeg.size());
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), size, &w, &h, &subsampling, &colorspace) != 0) {
        frame.error = tjGetErrorStr2(handle);
        tjDestroy(handle);
        return frame;
    }
    frame.subsampling = subsampling;
    frame.colorspace = colorspace;
    frame.picture.Resize(w, h, 0);
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
        std::vector<uint8_t> cmyk(static_cast<size_t>(w) * h * 4);
        frame.ok = tjDecompress2(handle, jpeg.data(), size, cmyk.data(), w, 4 * w, h, TJPF_CMYK, 0) == 0;
        for (int y = 0; frame.ok && y < h; ++y) {
            uint8_t* out = frame.picture.pixels.data() + static_cast<size_t>(y) * frame.picture.stride;
            const uint8_t* in = cmyk.data() + static_cast<size_t>(y) * w * 4;
            for (int x = 0; x < w; ++x, in += 4, out += 3) {
                const int k = in[3];
                out[0] = static_cast<uint8_t>((in[2] * k + 127) / 255);
                out[1] = static_cast<uint8_t>((in[1] * k + 127) / 255);
                out[2] = static_cast<uint8_t>((in[0] * k + 127) / 255);
            }
        }
    } else {
        frame.ok = tjDecompress2(handle, jpeg.data(), size, frame.picture.pixels.data(), w,
                                 frame.picture.stride, h, TJPF_BGR, 0) == 0;
    }
    if (!frame.ok) frame.error = tjGetErrorStr2(handle);
    tjDestroy(handle);
    return frame;
}

// Encodes packed R, G, B pixels (rows of 3 * width bytes); subsampling
// TJSAMP_GRAY makes a one-component image. flags as tjCompress2 takes them
// (TJFLAG_PROGRESSIVE for a progressive image).
inline std::vector<uint8_t> TurboEncode(const uint8_t* rgb, int32_t width, int32_t height,
                                        int32_t subsampling, int32_t quality, int32_t flags = 0) {
    std::vector<uint8_t> jpeg;
    tjhandle handle = tjInitCompress();
    if (!handle) return jpeg;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle, rgb, width, 3 * width, height, TJPF_RGB, &out, &size, subsampling, quality,
                    flags) == 0)
        jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

// Decodes to packed R, G, B rows of 3 * width bytes: source pictures for
// TurboEncode.
inline std::vector<uint8_t> TurboDecodeRgb(const std::vector<uint8_t>& jpeg, int32_t* width,
                                           int32_t* height) {
    std::vector<uint8_t> rgb;
    tjhandle handle = tjInitDecompress();
    if (!handle) return rgb;
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    const auto size = static_cast<unsigned long>(jpeg.size());
    if (tjDecompressHeader3(handle, jpeg.data(), size, &w, &h, &subsampling, &colorspace) == 0) {
        rgb.resize(static_cast<size_t>(w) * h * 3);
        if (tjDecompress2(handle, jpeg.data(), size, rgb.data(), w, 3 * w, h, TJPF_RGB, 0) != 0) rgb.clear();
    }
    tjDestroy(handle);
    *width = rgb.empty() ? 0 : w;
    *height = rgb.empty() ? 0 : h;
    return rgb;
}

// How far our picture is from the reference. Rows listed as seam rows are
// measured apart (seamMaxAbs) and left out of maxAbs and PSNR.
struct PictureDifference {
    int32_t maxAbs = 0, seamMaxAbs = 0;
    double psnr = std::numeric_limits<double>::infinity();
    // The first sample with the largest difference outside the seam rows, and
    // inside them.
    int32_t row = -1, column = -1, channel = -1, ours = 0, theirs = 0;
    int32_t seamRow = -1, seamColumn = -1, seamChannel = -1, seamOurs = 0, seamTheirs = 0;
    // Bytes of row padding that were written although they belong to no pixel.
    int32_t paddingWritten = 0;
};

// ours must have been filled with `fill` before decoding: padding bytes that
// no longer hold it are counted. isSeamRow(y) selects the rows measured apart.
template <typename SeamRow> PictureDifference
ComparePictures(const BgrPicture& ours, const BgrPicture& reference, uint8_t fill, SeamRow isSeamRow) {
    PictureDifference d;
    double squares = 0, samples = 0;
    for (int32_t y = 0; y < reference.height; ++y) {
        const uint8_t* a = ours.Row(y);
        const uint8_t* b = reference.Row(y);
        const bool seam = isSeamRow(y);
        if (!seam) samples += 3.0 * reference.width;
        for (int32_t i = 0; i < 3 * reference.width; ++i) {
            const int32_t diff = std::abs(a[i] - b[i]);
            if (!seam) squares += static_cast<double>(diff) * diff;
            int32_t& worst = seam ? d.seamMaxAbs : d.maxAbs;
            if (diff <= worst) continue;
            worst = diff;
            if (seam) {
                d.seamRow = y, d.seamColumn = i / 3, d.seamChannel = i % 3, d.seamOurs = a[i],
                d.seamTheirs = b[i];
            } else {
                d.row = y, d.column = i / 3, d.channel = i % 3, d.ours = a[i], d.theirs = b[i];
            }
        }
        for (int32_t i = 3 * reference.width; i < reference.stride; ++i) d.paddingWritten += a[i] != fill;
    }
    if (squares > 0) d.psnr = 10.0 * std::log10(255.0 * 255.0 * samples / squares);
    return d;
}

inline std::string DescribeDifference(const PictureDifference& d) {
    static const char* const kChannels[] = {"B", "G", "R"};
    char text[320];
    std::snprintf(text, sizeof(text),
                  "max |diff| %d at row %d column %d %s (ours %d, reference %d); seam rows max %d at row %d "
                  "column %d %s (ours %d, reference %d); PSNR %.2f dB; padding bytes written %d",
                  d.maxAbs, d.row, d.column, d.channel >= 0 ? kChannels[d.channel] : "-", d.ours, d.theirs,
                  d.seamMaxAbs, d.seamRow, d.seamColumn, d.seamChannel >= 0 ? kChannels[d.seamChannel] : "-",
                  d.seamOurs, d.seamTheirs, d.psnr, d.paddingWritten);
    return text;
}
