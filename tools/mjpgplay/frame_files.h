// What mjpgplay writes of a frame the grabber received: the layouts it can ask for, BMP files of
// RGB frames, and for YUV frames their planes as raw bytes with a PNG preview. Plain functions on
// bytes, so that they are tested without a graph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class FrameLayout { Rgb24, Rgb32, Yuy2, Nv12 };

// "RGB24", "RGB32", "YUY2" or "NV12" (any case); false for anything else.
bool ParseFrameLayout(const std::string& name, FrameLayout* layout);
const char* FrameLayoutName(FrameLayout layout);
bool IsYuvLayout(FrameLayout layout);

// Rows of a frame of this width lie this many bytes apart in a sample: the row's bytes rounded up
// to a multiple of 4, as in a DIB (NV12: both planes).
size_t FrameStride(FrameLayout layout, size_t width);
// Bytes of a frame of width x height at that stride.
size_t FrameBytes(FrameLayout layout, size_t width, size_t height);

// The planes of a YUV frame without the bytes its stride adds: YUY2 rows of 4 * ceil(width / 2)
// bytes; NV12 the width x height luma plane, then ceil(height / 2) rows of ceil(width / 2)
// Cb, Cr pairs (what ffmpeg reads as rawvideo yuyv422 or nv12). Empty when length is short of a
// frame.
std::vector<uint8_t> PackedPlanes(FrameLayout layout, const uint8_t* frame, size_t length, size_t width,
                                  size_t height);

// How the YUV samples are to be read: BT.601 video range (luma 16..235, chroma 16..240) unless
// these say otherwise.
struct PreviewColour {
    bool fullRange = false;
    bool bt709 = false;
};
// R, G, B rows, top row first, of packed planes (as PackedPlanes gives them) read as colour says:
// a preview only.
std::vector<uint8_t> PreviewRgb(FrameLayout layout, const std::vector<uint8_t>& planes, size_t width,
                                size_t height, PreviewColour colour = {});

// A PNG file of R, G, B rows, top row first, 8 bits a sample, stored without compression (no
// library needed; a preview is written for a few frames only).
std::vector<uint8_t> PngFile(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height);
