// The JPEG frame decoder's entry points: the only decoder header the filter
// includes. One instance decodes one complete JPEG image per call.
#pragma once

#include <cstdint>

struct JpegDecoder;

// Values of the frame call's format argument. Any value other than
// JpegFormatPlanar420 selects packed B, G, R rows.
enum JpegFrameFormat : int32_t {
    JpegFormatPackedBgr = 1,
    JpegFormatPlanar420 = 2,
};

// Makes an instance and stores it through handle. Returns 1 on success, 0 when
// handle is null or no instance could be allocated (*handle is then null).
int32_t JpegDecoderCreate(JpegDecoder** handle);

// Releases an instance; accepts null.
void JpegDecoderDestroy(JpegDecoder* instance);

// Decodes the image of length bytes at data into out. In the packed layout
// rows are 3 * width bytes rounded up to a multiple of 4 apart, top row first,
// and the image's own size must be exactly width x height. Returns 0 when the
// image was decoded, 1 on any failure.
int32_t JpegDecodeFrame(int32_t length, const uint8_t* data, uint8_t* out, int32_t width, int32_t height,
                        int32_t format, JpegDecoder* instance);

// The frame call with the packed rows rowStep bytes apart, top row at out: a negative step puts
// each row below the one before it in memory, so a bottom-up bitmap is written in place (out
// then points to its last row in memory). |rowStep| must be at least 3 * width; the bytes
// between the end of a row and the next row are never written. The planar layout ignores
// rowStep. Returns 0 when the image was decoded, 1 on any failure.
int32_t JpegDecodeFrameRows(int32_t length, const uint8_t* data, uint8_t* out, int32_t width, int32_t height,
                            int32_t rowStep, int32_t format, JpegDecoder* instance);

// Reads the headers of the image of length bytes at data, up to its first scan, and gives its
// own width and height: what a frame call would check the caller's size against. Returns 0
// when the headers can be decoded, 1 otherwise (width and height are then 0). The instance's
// quantisation tables take the image's, as the frame call's would.
int32_t JpegReadFrameSize(int32_t length, const uint8_t* data, int32_t* width, int32_t* height,
                          JpegDecoder* instance);
