// The uncompressed layouts the filter delivers, and how big their frames are. Every layout's rows
// follow the DIB convention that RGB24 has always had here: row bytes rounded up to a multiple
// of 4, so that buffer sizes, strides and surfaces agree whatever the format.
#pragma once

#include <cstdint>

#include <windows.h>

// In the order the output pin offers them after RGB24.
enum class MjpgDecOutput : int32_t {
    Rgb24 = 0, // B, G, R; bottom-up, or top-down for a negative height
    Rgb32 = 1, // B, G, R, 255; rows as for RGB24
    Yuy2 = 2,  // Y0 Cb Y1 Cr per pixel pair, top-down
    Nv12 = 3,  // Y plane, then the interleaved Cb, Cr plane at half width and height, top-down
};
inline constexpr int32_t kMjpgDecOutputCount = 4;

struct MjpgDecOutputInfo {
    const GUID* subtype;
    WORD bitCount;
    DWORD compression;
    // The frame call's format value.
    int32_t decoderFormat;
    // The YUV layouts describe top-down frames with a positive height; a negative one is refused
    // rather than guessed at.
    bool topDownOnly;
};

const MjpgDecOutputInfo& OutputInfo(MjpgDecOutput format);

// The layout a media type's subtype and bitmap header describe: only the exact combinations the
// filter offers (BI_RGB for the RGB types, the four-character code for the YUV ones). False for
// anything else.
bool OutputFormatOf(const GUID& subtype, const BITMAPINFOHEADER& bitmap, MjpgDecOutput* format);

// The layout a subtype alone names; false for any other subtype.
bool OutputFormatOfSubtype(const GUID& subtype, MjpgDecOutput* format);

// Bytes of one row of pixels as written (the luma row for NV12).
constexpr uint64_t OutputRowBytes(MjpgDecOutput format, uint64_t width) {
    switch (format) {
    case MjpgDecOutput::Rgb24: return 3 * width;
    case MjpgDecOutput::Rgb32: return 4 * width;
    case MjpgDecOutput::Yuy2:
        // An odd width's last pair repeats its last pixel.
        return 4 * ((width + 1) / 2);
    case MjpgDecOutput::Nv12: return width;
    }
    return 0;
}

// Bytes of one NV12 chroma row: a Cb, Cr pair for every two pixels.
constexpr uint64_t Nv12ChromaRowBytes(uint64_t width) { return 2 * ((width + 1) / 2); }

// Rows are this far apart; for NV12 both planes.
constexpr uint64_t OutputStride(MjpgDecOutput format, uint64_t width) {
    return (OutputRowBytes(format, width) + 3) & ~uint64_t{3};
}

// Rows in memory a frame of height takes: NV12 adds its chroma plane below the luma.
constexpr uint64_t OutputStoredRows(MjpgDecOutput format, uint64_t height) {
    return format == MjpgDecOutput::Nv12 ? height + (height + 1) / 2 : height;
}

constexpr uint64_t OutputImageSize(MjpgDecOutput format, uint64_t width, uint64_t height) {
    return OutputStride(format, width) * OutputStoredRows(format, height);
}

// Bytes into a row where the pixel at column left begins.
constexpr uint64_t OutputColumnBytes(MjpgDecOutput format, uint64_t left) {
    return format == MjpgDecOutput::Nv12 ? left : OutputRowBytes(format, left);
}

// The layout's bit in a set of layouts.
constexpr DWORD OutputLayoutBit(MjpgDecOutput format) { return DWORD{1} << static_cast<int32_t>(format); }
