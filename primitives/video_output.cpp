// The video layouts that renderers and encoders take (YUY2, NV12, 4-byte BGRX), made from the
// decoder's component planes without a detour through BGR where the image is YCbCr.
//
// JPEG's samples use the full range 0..255; video consumers expect BT.601's limited range, luma
// 16..235 and chroma 16..240 around 128. The mapping rounds to nearest (255 is odd, so never a
// tie): luma (219 v + 16 * 255 + 127) / 255, chroma (224 v + 31 * 128 + 127) / 255, which keeps
// 128 at 128, so grey stays neutral. Chroma is resampled in the full range first and mapped last.
// Averaging rounds halves up: (a + b + 1) >> 1, and (a + b + c + d + 2) >> 2 over 2 x 2.
#include "primitives/reference.h"
#include "primitives/variants.h"
#include "primitives/video_colour_constants.h"
#if MJPGDEC_X86_VARIANTS
#include "primitives/x86/video_output.h"
#endif

namespace {

// Zero is refused along with negatives. The callers test this before the strides, so a stride that
// passes "not less than the width" is known to be positive.
bool BadSize(PlaneSize size) { return size.width <= 0 || size.height <= 0; }

// Needed for the BT.709 weights, which can leave the byte range: Cb = Cr = 255 gives 128 + 144 =
// 272 for the new Cb, which a bare cast would wrap to 16 instead of holding at 255.
uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One pixel's samples under a colour (VideoColour flags): luma from its own Y and the
// full-resolution chroma at it, chroma from the layout's Cb, Cr pair.
uint8_t ColourLuma(int32_t colour, int32_t y, int32_t cb, int32_t cr) {
    using namespace videocolour;
    // Adding kRound before the arithmetic shift rounds to nearest for negative sums too. With y =
    // 100, cb = 228, cr = 128 the sum is -193600 + 8192 = -185408, the shift gives -12 and the
    // luma becomes 88. Chroma of 128 adds nothing, so grey pixels keep their luma.
    if (colour & VideoColourBt709)
        y = ClampByte(y + ((kLumaCb * (cb - 128) + kLumaCr * (cr - 128) + kRound) >> kShift));
    // The range mapping comes after the matrix, because the weights and the clamp above work on
    // full-range samples.
    return colour & VideoColourFull ? static_cast<uint8_t>(y) : ref::VideoLuma(y);
}

// Both outputs depend on both inputs under BT.709, so Cb and Cr have to be converted as a pair,
// unlike in the plain range mapping where each sample stands alone.
void ColourChroma(int32_t colour, int32_t cb, int32_t cr, uint8_t* outCb, uint8_t* outCr) {
    using namespace videocolour;
    if (colour & VideoColourBt709) {
        // Both differences are taken before cb is overwritten, since the second line still needs
        // the original Cb. For cb = 228, cr = 128 they are 100 and 0, and the results are 128 +
        // 102 = 230 and 128 + 8 = 136.
        const int32_t b = cb - 128, r = cr - 128;
        cb = ClampByte(128 + ((kCbCb * b + kCbCr * r + kRound) >> kShift));
        cr = ClampByte(128 + ((kCrCb * b + kCrCr * r + kRound) >> kShift));
    }
    *outCb = colour & VideoColourFull ? static_cast<uint8_t>(cb) : ref::VideoChroma(cb);
    *outCr = colour & VideoColourFull ? static_cast<uint8_t>(cr) : ref::VideoChroma(cr);
}

// Zero is a valid colour: BT.601 weights kept, limited range. Bits outside the two flags are an
// error rather than ignored.
bool BadColour(int32_t colour) { return (colour & ~(VideoColourFull | VideoColourBt709)) != 0; }

// The planes a colour reads: the luma's chroma only under BT.709.
bool MissingPlanes(const uint8_t* const* planes, int32_t colour) {
    // The order of the tests matters: planes is checked before it is indexed, and entries 1 and 2
    // are not even read without the BT.709 flag, so a luma-only caller may leave them null.
    return !planes || !planes[0] || ((colour & VideoColourBt709) && (!planes[1] || !planes[2]));
}

} // namespace

namespace ref {

// The 127 turns the truncating division into rounding to nearest. The ends land exactly: 0 gives
// 4207 / 255 = 16 and 255 gives 60052 / 255 = 235.
uint8_t VideoLuma(int32_t v) { return static_cast<uint8_t>((219 * v + 16 * 255 + 127) / 255); }
// The offset 31 * 128 is 128 * 255 - 224 * 128, the amount that holds the centre in place: 128
// gives 32767 / 255 = 128. The ends 0 and 255 give 16 and 240.
uint8_t VideoChroma(int32_t v) { return static_cast<uint8_t>((224 * v + 31 * 128 + 127) / 255); }

// Gives the same bytes as MapLumaToVideo with colour 0, but takes the luma plane itself instead of
// an array of planes.
int32_t MapLumaToVideoRange(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                            PlaneSize size) {
    if (!src || !dst) return StatusNullPointer;
    if (BadSize(size)) return StatusBadSize;
    if (srcStride < size.width || dstStride < size.width) return StatusBadStep;
    for (int32_t y = 0; y < size.height; ++y) {
        // The row number is widened before the multiplication, because the offset into a large
        // plane can exceed 32 bits: row 40000 at a stride of 65536 is already 2621440000.
        const uint8_t* in = src + static_cast<int64_t>(y) * srcStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        for (int32_t x = 0; x < size.width; ++x) out[x] = VideoLuma(in[x]);
    }
    return StatusOk;
}

// The size counts chroma samples, not luma pixels: a width of n reads n bytes from each plane and
// writes 2 n bytes, Cb before Cr as NV12 orders them.
int32_t InterleaveChromaToVideoRange(const uint8_t* const* chroma, int32_t srcStride, uint8_t* dst,
                                     int32_t dstStride, PlaneSize size) {
    if (!chroma || !chroma[0] || !chroma[1] || !dst) return StatusNullPointer;
    if (BadSize(size)) return StatusBadSize;
    if (srcStride < size.width || dstStride < 2 * static_cast<int64_t>(size.width)) return StatusBadStep;
    for (int32_t y = 0; y < size.height; ++y) {
        // One offset serves both planes, so Cb and Cr must share the same stride.
        const int64_t in = static_cast<int64_t>(y) * srcStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        for (int32_t x = 0; x < size.width; ++x) {
            out[2 * x] = VideoChroma(chroma[0][in + x]);
            out[2 * x + 1] = VideoChroma(chroma[1][in + x]);
        }
    }
    return StatusOk;
}

// The size is in luma pixels, and chroma is read at half width but full height, one chroma row per
// luma row. Chroma subsampled vertically has to be brought to full height before the call.
int32_t ConvertYCbCrToYuy2(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                           int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size) {
    if (!luma || !chroma || !chroma[0] || !chroma[1] || !dst) return StatusNullPointer;
    if (BadSize(size)) return StatusBadSize;
    // Rounds up, so an odd width still gets a whole group of four bytes: width 5 makes 3 pairs and
    // 12 output bytes per row, and needs 3 chroma samples.
    const int32_t pairs = (size.width + 1) / 2;
    if (lumaStride < size.width || chromaStride < pairs || dstStride < 4 * static_cast<int64_t>(pairs))
        return StatusBadStep;
    for (int32_t y = 0; y < size.height; ++y) {
        const uint8_t* l = luma + static_cast<int64_t>(y) * lumaStride;
        const int64_t c = static_cast<int64_t>(y) * chromaStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        for (int32_t x = 0; x < pairs; ++x) {
            // An odd width's last pair repeats its one pixel.
            const int32_t second = 2 * x + 1 < size.width ? 2 * x + 1 : 2 * x;
            out[4 * x] = VideoLuma(l[2 * x]);
            out[4 * x + 1] = VideoChroma(chroma[0][c + x]);
            out[4 * x + 2] = VideoLuma(l[second]);
            out[4 * x + 3] = VideoChroma(chroma[1][c + x]);
        }
    }
    return StatusOk;
}

// Under BT.709 the Cb and Cr planes must have the luma's resolution and stride, because the same
// index reads all three.
int32_t MapLumaToVideo(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                       PlaneSize size, int32_t colour) {
    if (MissingPlanes(planes, colour) || !dst) return StatusNullPointer;
    if (BadColour(colour)) return StatusBadRange;
    if (BadSize(size)) return StatusBadSize;
    if (srcStride < size.width || dstStride < size.width) return StatusBadStep;
    // Decides whether planes 1 and 2 are read at all. Without the flag they may be null, and the
    // neutral 128 is passed in their place.
    const bool bt709 = (colour & VideoColourBt709) != 0;
    for (int32_t y = 0; y < size.height; ++y) {
        const int64_t in = static_cast<int64_t>(y) * srcStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        for (int32_t x = 0; x < size.width; ++x)
            out[x] = ColourLuma(colour, planes[0][in + x], bt709 ? planes[1][in + x] : 128,
                                bt709 ? planes[2][in + x] : 128);
    }
    return StatusOk;
}

// The matrix runs on the chroma samples as given, so resampling to the layout's resolution must
// already be done. With colour 0 the result equals InterleaveChromaToVideoRange.
int32_t InterleaveChromaToVideo(const uint8_t* const* chroma, int32_t srcStride, uint8_t* dst,
                                int32_t dstStride, PlaneSize size, int32_t colour) {
    if (!chroma || !chroma[0] || !chroma[1] || !dst) return StatusNullPointer;
    if (BadColour(colour)) return StatusBadRange;
    if (BadSize(size)) return StatusBadSize;
    if (srcStride < size.width || dstStride < 2 * static_cast<int64_t>(size.width)) return StatusBadStep;
    for (int32_t y = 0; y < size.height; ++y) {
        const int64_t in = static_cast<int64_t>(y) * srcStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        for (int32_t x = 0; x < size.width; ++x)
            ColourChroma(colour, chroma[0][in + x], chroma[1][in + x], &out[2 * x], &out[2 * x + 1]);
    }
    return StatusOk;
}

// Takes chroma twice: planes[1] and planes[2] at full resolution correct each pixel's luma, while
// the chroma pair at half width supplies the output's Cb and Cr. The two sets have their own
// strides.
int32_t ConvertYCbCrToYuy2Video(const uint8_t* const* planes, int32_t planeStride,
                                const uint8_t* const* chroma, int32_t chromaStride, uint8_t* dst,
                                int32_t dstStride, PlaneSize size, int32_t colour) {
    // The half-width pair is required for every colour since it is always written out, whereas the
    // full-resolution chroma is required for BT.709 only.
    if (MissingPlanes(planes, colour) || !chroma || !chroma[0] || !chroma[1] || !dst)
        return StatusNullPointer;
    if (BadColour(colour)) return StatusBadRange;
    if (BadSize(size)) return StatusBadSize;
    const int32_t pairs = (size.width + 1) / 2;
    if (planeStride < size.width || chromaStride < pairs || dstStride < 4 * static_cast<int64_t>(pairs))
        return StatusBadStep;
    const bool bt709 = (colour & VideoColourBt709) != 0;
    // The index is an offset from the start of the planes, row included, and is valid for all
    // three because they share planeStride.
    const auto luma = [&](int64_t i) {
        return ColourLuma(colour, planes[0][i], bt709 ? planes[1][i] : 128, bt709 ? planes[2][i] : 128);
    };
    for (int32_t y = 0; y < size.height; ++y) {
        const int64_t l = static_cast<int64_t>(y) * planeStride;
        const int64_t c = static_cast<int64_t>(y) * chromaStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        for (int32_t x = 0; x < pairs; ++x) {
            // In the last pair of an odd width the second pixel does not exist: with width 5 and x
            // = 2, index 5 is out of range, so pixel 4 is used again.
            const int32_t second = 2 * x + 1 < size.width ? 2 * x + 1 : 2 * x;
            out[4 * x] = luma(l + 2 * x);
            out[4 * x + 2] = luma(l + second);
            // Cb goes to byte 1 and Cr to byte 3, between the two lumas, matching the order
            // ConvertYCbCrToYuy2 writes.
            ColourChroma(colour, chroma[0][c + x], chroma[1][c + x], &out[4 * x + 1], &out[4 * x + 3]);
        }
    }
    return StatusOk;
}

// The size is that of the output. Each row reads 2 * width source samples with no special case at
// the edge, so a source of odd width must have one more valid column.
int32_t Downsample2x1(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                      PlaneSize dstSize) {
    if (!src || !dst) return StatusNullPointer;
    if (BadSize(dstSize)) return StatusBadSize;
    if (srcStride < 2 * static_cast<int64_t>(dstSize.width) || dstStride < dstSize.width)
        return StatusBadStep;
    for (int32_t y = 0; y < dstSize.height; ++y) {
        const uint8_t* in = src + static_cast<int64_t>(y) * srcStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        for (int32_t x = 0; x < dstSize.width; ++x)
            out[x] = static_cast<uint8_t>((in[2 * x] + in[2 * x + 1] + 1) >> 1);
    }
    return StatusOk;
}

// Reads source rows 2 y and 2 y + 1, hence 2 * height rows: an output of height 3 needs rows 0 to
// 5, and a source of odd height must supply an extra row.
int32_t Downsample1x2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                      PlaneSize dstSize) {
    if (!src || !dst) return StatusNullPointer;
    if (BadSize(dstSize)) return StatusBadSize;
    if (srcStride < dstSize.width || dstStride < dstSize.width) return StatusBadStep;
    for (int32_t y = 0; y < dstSize.height; ++y) {
        const uint8_t* top = src + static_cast<int64_t>(2 * y) * srcStride;
        const uint8_t* bottom = top + srcStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        for (int32_t x = 0; x < dstSize.width; ++x)
            out[x] = static_cast<uint8_t>((top[x] + bottom[x] + 1) >> 1);
    }
    return StatusOk;
}

// Sums all four samples and rounds once, which is not the same as Downsample2x1 followed by
// Downsample1x2. For the samples 0, 0 over 0, 1 this gives 3 >> 2 = 0, while the two steps round
// up twice and give 1.
int32_t Downsample2x2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                      PlaneSize dstSize) {
    if (!src || !dst) return StatusNullPointer;
    if (BadSize(dstSize)) return StatusBadSize;
    if (srcStride < 2 * static_cast<int64_t>(dstSize.width) || dstStride < dstSize.width)
        return StatusBadStep;
    for (int32_t y = 0; y < dstSize.height; ++y) {
        const uint8_t* top = src + static_cast<int64_t>(2 * y) * srcStride;
        const uint8_t* bottom = top + srcStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        for (int32_t x = 0; x < dstSize.width; ++x)
            out[x] = static_cast<uint8_t>(
                (top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) >> 2);
    }
    return StatusOk;
}

// Writes three full-resolution planes that share one stride; any chroma subsampling is a separate
// step afterwards.
int32_t ConvertBgrToYCbCr(const uint8_t* src, int32_t srcStride, uint8_t* const* planes, int32_t dstStride,
                          PlaneSize size) {
    if (!src || !planes || !planes[0] || !planes[1] || !planes[2]) return StatusNullPointer;
    if (BadSize(size)) return StatusBadSize;
    if (srcStride < 3 * static_cast<int64_t>(size.width) || dstStride < size.width) return StatusBadStep;
    for (int32_t y = 0; y < size.height; ++y) {
        const uint8_t* in = src + static_cast<int64_t>(y) * srcStride;
        const int64_t o = static_cast<int64_t>(y) * dstStride;
        for (int32_t x = 0; x < size.width; ++x) {
            const int32_t b = in[3 * x], g = in[3 * x + 1], r = in[3 * x + 2];
            // JFIF's forward transform with 15-bit weights; each chroma row of weights sums to 0
            // and the luma one to 32769, so the results stay within 0..255.
            planes[0][o + x] = static_cast<uint8_t>((9798 * r + 19235 * g + 3736 * b + 16384) >> 15);
            // The rounding term is 16383, not 16384, to keep the top value in a byte. Pure blue
            // gives 16384 * 255 + (128 << 15) + 16383 = 8388607, which shifts to 255; one more
            // would shift to 256 and wrap to 0. The same holds for Cr with pure red.
            planes[1][o + x] =
                static_cast<uint8_t>((-5529 * r - 10855 * g + 16384 * b + (128 << 15) + 16383) >> 15);
            planes[2][o + x] =
                static_cast<uint8_t>((16384 * r - 13720 * g - 2664 * b + (128 << 15) + 16383) >> 15);
        }
    }
    return StatusOk;
}

int32_t ExpandBgrToBgrx(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                        PlaneSize size) {
    if (!src || !dst) return StatusNullPointer;
    if (BadSize(size)) return StatusBadSize;
    // The destination stride may be negative to write the rows upward, with dst at the first row
    // written, so its magnitude is compared. The source stride has no such form and must be
    // positive.
    if (srcStride < 3 * static_cast<int64_t>(size.width) ||
        (dstStride < 0 ? -static_cast<int64_t>(dstStride) : dstStride) < 4 * static_cast<int64_t>(size.width))
        return StatusBadStep;
    for (int32_t y = 0; y < size.height; ++y) {
        const uint8_t* in = src + static_cast<int64_t>(y) * srcStride;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        for (int32_t x = 0; x < size.width; ++x) {
            out[4 * x] = in[3 * x];
            out[4 * x + 1] = in[3 * x + 1];
            out[4 * x + 2] = in[3 * x + 2];
            // The fourth byte is set rather than left alone, so a consumer that reads it as alpha
            // sees opaque pixels.
            out[4 * x + 3] = 255;
        }
    }
    return StatusOk;
}

} // namespace ref

namespace variants {
#if MJPGDEC_X86_VARIANTS
// Where SSSE3 changes nothing (the chroma mapping has no rounding-multiply form, pavgb is SSE2's)
// levels 2 to 4 run the SSE2 code; SSE4.1 adds nothing any of them uses; AVX adds the
// three-operand forms.
#define MJPGDEC_VIDEO_TABLE(fn)                                                                              \
    constexpr VariantTable<decltype(ref::fn)> k##fn = {sse2::fn,  sse2::fn,  ssse3::fn,                      \
                                                       ssse3::fn, ssse3::fn, avx::fn}
// For functions without an SSSE3 version of their own. If one gains such a version, its line below
// must move to MJPGDEC_VIDEO_TABLE, or levels 2 to 4 keep running the SSE2 code.
#define MJPGDEC_VIDEO_TABLE_SSE2(fn)                                                                         \
    constexpr VariantTable<decltype(ref::fn)> k##fn = {sse2::fn, sse2::fn, sse2::fn,                         \
                                                       sse2::fn, sse2::fn, avx::fn}
#else
#define MJPGDEC_VIDEO_TABLE(fn)                                                                              \
    constexpr VariantTable<decltype(ref::fn)> k##fn = MJPGDEC_SAME_AT_EVERY_LEVEL(ref::fn)
// Both names exist in this branch too, so the single list below serves either build.
#define MJPGDEC_VIDEO_TABLE_SSE2(fn) MJPGDEC_VIDEO_TABLE(fn)
#endif
// Each line defines the constant that variants.h declares extern under the same k-prefixed name. A
// new primitive needs a line here, a declaration there and an entry point below.
MJPGDEC_VIDEO_TABLE(MapLumaToVideoRange);
MJPGDEC_VIDEO_TABLE_SSE2(InterleaveChromaToVideoRange);
MJPGDEC_VIDEO_TABLE(ConvertYCbCrToYuy2);
MJPGDEC_VIDEO_TABLE(MapLumaToVideo);
MJPGDEC_VIDEO_TABLE(InterleaveChromaToVideo);
MJPGDEC_VIDEO_TABLE(ConvertYCbCrToYuy2Video);
MJPGDEC_VIDEO_TABLE(Downsample2x1);
MJPGDEC_VIDEO_TABLE_SSE2(Downsample1x2);
MJPGDEC_VIDEO_TABLE(Downsample2x2);
MJPGDEC_VIDEO_TABLE(ConvertBgrToYCbCr);
MJPGDEC_VIDEO_TABLE(ExpandBgrToBgrx);
#undef MJPGDEC_VIDEO_TABLE
#undef MJPGDEC_VIDEO_TABLE_SSE2
} // namespace variants

// The entry points from here on hold no checks: the status returned for bad pointers, sizes or
// strides comes from the implementation in the table, so each implementation has to validate its
// own arguments.
int32_t MapLumaToVideoRange(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                            PlaneSize size) {
    return Route(variants::kMapLumaToVideoRange, src, srcStride, dst, dstStride, size);
}

int32_t InterleaveChromaToVideoRange(const uint8_t* const* chroma, int32_t srcStride, uint8_t* dst,
                                     int32_t dstStride, PlaneSize size) {
    return Route(variants::kInterleaveChromaToVideoRange, chroma, srcStride, dst, dstStride, size);
}

int32_t ConvertYCbCrToYuy2(const uint8_t* luma, int32_t lumaStride, const uint8_t* const* chroma,
                           int32_t chromaStride, uint8_t* dst, int32_t dstStride, PlaneSize size) {
    return Route(variants::kConvertYCbCrToYuy2, luma, lumaStride, chroma, chromaStride, dst, dstStride, size);
}

int32_t MapLumaToVideo(const uint8_t* const* planes, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                       PlaneSize size, int32_t colour) {
    return Route(variants::kMapLumaToVideo, planes, srcStride, dst, dstStride, size, colour);
}

int32_t InterleaveChromaToVideo(const uint8_t* const* chroma, int32_t srcStride, uint8_t* dst,
                                int32_t dstStride, PlaneSize size, int32_t colour) {
    return Route(variants::kInterleaveChromaToVideo, chroma, srcStride, dst, dstStride, size, colour);
}

// planes and chroma have the same type, as do their strides, so the compiler cannot catch a swap;
// keep the order of the reference.
int32_t ConvertYCbCrToYuy2Video(const uint8_t* const* planes, int32_t planeStride,
                                const uint8_t* const* chroma, int32_t chromaStride, uint8_t* dst,
                                int32_t dstStride, PlaneSize size, int32_t colour) {
    return Route(variants::kConvertYCbCrToYuy2Video, planes, planeStride, chroma, chromaStride, dst,
                 dstStride, size, colour);
}

int32_t Downsample2x1(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                      PlaneSize dstSize) {
    return Route(variants::kDownsample2x1, src, srcStride, dst, dstStride, dstSize);
}

int32_t Downsample1x2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                      PlaneSize dstSize) {
    return Route(variants::kDownsample1x2, src, srcStride, dst, dstStride, dstSize);
}

int32_t Downsample2x2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                      PlaneSize dstSize) {
    return Route(variants::kDownsample2x2, src, srcStride, dst, dstStride, dstSize);
}

int32_t ConvertBgrToYCbCr(const uint8_t* src, int32_t srcStride, uint8_t* const* planes, int32_t dstStride,
                          PlaneSize size) {
    return Route(variants::kConvertBgrToYCbCr, src, srcStride, planes, dstStride, size);
}

// A negative dstStride is passed on as it is, so every implementation in the table has to accept
// it as the reference does.
int32_t ExpandBgrToBgrx(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                        PlaneSize size) {
    return Route(variants::kExpandBgrToBgrx, src, srcStride, dst, dstStride, size);
}
