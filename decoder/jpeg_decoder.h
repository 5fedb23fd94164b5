// The JPEG frame decoder's entry points: the only decoder header the filter
// includes. One instance decodes one complete JPEG image per call.
#pragma once

#include <cstdint>

struct JpegDecoder;

// Values of the frame call's format argument. Any value not listed selects packed B, G, R rows.
// The YUV layouts hold BT.601 video-range samples (luma 16..235, chroma 16..240) unless
// JpegDecoderSetVideoColour says otherwise, top row first.
enum JpegFrameFormat : int32_t {
    JpegFormatPackedBgr = 1,
    JpegFormatPlanar420 = 2,
    JpegFormatPackedBgrx = 3, // 4 bytes a pixel: B, G, R, 255
    JpegFormatYuy2 = 4,       // Y0 Cb Y1 Cr per pixel pair; an odd width's last pair repeats its pixel
    JpegFormatNv12 = 5,       // the luma rows, then ceil(height / 2) rows of ceil(width / 2) Cb, Cr pairs
};

// Makes an instance and stores it through handle. Returns 1 on success, 0 when
// handle is null or no instance could be allocated (*handle is then null).
int32_t JpegDecoderCreate(JpegDecoder** handle);

// Releases an instance; accepts null.
void JpegDecoderDestroy(JpegDecoder* instance);

// The most threads one frame is decoded on.
inline constexpr int32_t kJpegMaxThreads = 8;

// How many threads the instance's frames may be decoded on, 1 (the default: all on the calling
// thread) to kJpegMaxThreads; larger values are taken as kJpegMaxThreads. Any count gives the
// same bytes and status. The threads beyond the caller's come from one pool that every instance of
// the process shares, started on first use and stopped when the last instance is destroyed.
// Returns 0 when set, 1 when instance is null or threads is below 1.
int32_t JpegDecoderSetThreads(JpegDecoder* instance, int32_t threads);

// The sample range and matrix of the YUV layouts (the packed ones are always full-range RGB).
enum JpegVideoRange : int32_t {
    JpegVideoRangeLimited = 0, // luma 16..235, chroma 16..240 (the default)
    JpegVideoRangeFull = 1,    // 0..255 both
};
enum JpegVideoMatrix : int32_t {
    JpegVideoMatrixBt601 = 0, // the default: JPEG's own YCbCr, unconverted
    JpegVideoMatrixBt709 = 1,
};

// The range and matrix of the YUV layouts for the instance's next frame calls. Returns 0 when
// set, 1 when instance is null or a value is none of the above (nothing changes then).
int32_t JpegDecoderSetVideoColour(JpegDecoder* instance, int32_t range, int32_t matrix);

// Reduced-size decoding: the picture at 1/scale of its size each way (scale 1, the default, 2, 4 or
// 8), each side rounded up (JpegScaledSide); the frame calls then take that size as their width and
// height, in every layout. Lossless frames decode at full size only: at another scale their frame
// call fails. Returns 0 when set, 1 when instance is null or scale is none of these (nothing
// changes then).
int32_t JpegDecoderSetScale(JpegDecoder* instance, int32_t scale);

// A side of the picture at 1/scale of its size: ceil(side / scale).
inline int32_t JpegScaledSide(int32_t side, int32_t scale) { return scale > 0 ? (side + scale - 1) / scale : 0; }

// What the last frame call found in the image's entropy-coded data.
//
// rowsConcealed is the number of the picture's MCU rows (mcuHeight pixel rows each, the last one
// cut by the picture's height) with a block that a scan the decoder read could not decode from
// the data, each row counted once: a sequential image in one scan gives up the rest of a row at
// its first block that fails (its blocks keep the row before's), and every row so given up counts;
// in an image gathered from several scans (progressive, or sequential one component a scan) the
// first scan that fails ends the image, and the rows from the failing block's row down to the
// last count. Scans the data never reached are not counted: a frame cut between two scans cannot
// be told from one whose encoder left out its end marker. Damage that decodes without a failure
// (a wrong but valid code, a misnumbered restart marker) is not concealment, nor are arithmetic-
// coded rows decoded from the zero bytes that process takes in past the end of the data, up to
// the block that needs too many of them (from there on they count); lossless frames
// conceal nothing (a failure fails the frame). The count is the same for every thread count.
struct JpegFrameReport {
    int32_t concealed;     // 1 when rowsConcealed > 0: rows were kept from before; 0: a clean frame
    int32_t rowsConcealed; // 0 .. the picture's MCU rows, as above
};

// The report of the instance's last frame call (all zero before the first, and after a call that
// failed, i.e. returned 1); a size query (JpegReadFrameSize) leaves it alone. The frame calls'
// results do not change with it. Returns 0, or 1 when instance or report is null.
int32_t JpegDecoderGetFrameReport(const JpegDecoder* instance, JpegFrameReport* report);

// The pool's threads now alive: a module holding the decoder must not be unloaded while any is.
int32_t JpegWorkersRunning();

// Decodes the image of length bytes at data into out. In the packed and YUV layouts rows are
// their bytes (3 or 4 a pixel, 4 a pixel pair, 1 a luma sample) rounded up to a multiple of 4
// apart, top row first,
// and the image's own size must be exactly width x height. Returns 0 when the
// image was decoded, 1 on any failure.
int32_t JpegDecodeFrame(int32_t length, const uint8_t* data, uint8_t* out, int32_t width, int32_t height,
                        int32_t format, JpegDecoder* instance);

// The frame call with the packed rows rowStep bytes apart, top row at out: a negative step puts
// each row below the one before it in memory, so a bottom-up bitmap is written in place (out
// then points to its last row in memory). |rowStep| must be at least the row's bytes: 3 * width
// (B, G, R), 4 * width (B, G, R, 255); the YUV layouts take positive steps only, at least
// 4 * ceil(width / 2) (YUY2) or 2 * ceil(width / 2) (NV12, whose chroma rows follow the luma
// rows at out + rowStep * height, rowStep apart too). The bytes between the end of a row and the
// next row are never written. The planar layout ignores rowStep. Returns 0 when the image was
// decoded, 1 on any failure.
int32_t JpegDecodeFrameRows(int32_t length, const uint8_t* data, uint8_t* out, int32_t width, int32_t height,
                            int32_t rowStep, int32_t format, JpegDecoder* instance);

// NV12 with its chroma rows wherever the caller's surface has them (a surface taller than the
// image, or the picture placed lower in it): the luma rows from luma, the chroma rows from chroma,
// both rowStep apart (positive, as in the frame call). Otherwise the frame call exactly, whose
// NV12 chroma rows follow the luma rows. Returns 0 when decoded, 1 on any failure (chroma null
// included).
int32_t JpegDecodeFrameNv12(int32_t length, const uint8_t* data, uint8_t* luma, uint8_t* chroma,
                            int32_t width, int32_t height, int32_t rowStep, JpegDecoder* instance);

// Gives the own width and height of the image of length bytes at data, from its frame header:
// what a frame call checks the caller's size against. Only the segment lengths up to the frame
// header are read, so it costs next to nothing beside a decode; the frame call still checks
// every header. Returns 0 when a frame header with a width and a height was found, 1 otherwise
// (width and height are then 0). No table of the instance changes.
int32_t JpegReadFrameSize(int32_t length, const uint8_t* data, int32_t* width, int32_t* height,
                          JpegDecoder* instance);

// The extent of the first image of a sample that may hold more than one (the two fields of an
// interlaced frame): its segments are passed over by their lengths and its entropy-coded data up
// to the marker that ends it, never by looking for an EOI pair of bytes, which an EXIF thumbnail
// inside a segment holds too. *imageLength is the bytes from the start of data to just past the
// image's EOI, or up to the next image's SOI where an encoder left the EOI out; *fieldPolarity
// the byte after "AVI1" in an APP0 segment of the image (0: the image is the top field), or -1
// when it has none. Returns 0 when the image ends so within length, 1 otherwise (both outputs
// are then 0 and -1).
int32_t JpegFindImageEnd(int32_t length, const uint8_t* data, int32_t* imageLength, int32_t* fieldPolarity);
