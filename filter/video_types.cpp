/*
 * Turns a DirectShow media type into plain numbers: the size and aspect of an input frame, or the
 * spot where a decoded frame lands in an output sample. The input path goes through ReadInputVideo
 * and reduces the aspect; the output path copies the bitmap header, matches it to an output
 * layout, then works out stride, row order and offset. The functions share no state, and heights
 * pass through AbsoluteValue because their sign only tells row order.
 */
#include "filter/video_types.h"

#include <climits>

#include <amvideo.h>
#include <dvdmedia.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "filter/input_formats.h"

uint32_t AbsoluteValue(LONG value) {
    // Negating after the cast keeps LONG_MIN defined: it gives 2147483648, where a signed negation
    // would overflow.
    return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

void ReduceRatio(uint32_t* x, uint32_t* y) {
    uint32_t a = *x;
    uint32_t b = *y;
    // Euclid's algorithm leaves the greatest common divisor in b: 1920:1080 ends with 120 and
    // becomes 16:9. With one side zero, b is the other side, so 0:5 becomes 0:1.
    while (a != 0) {
        const uint32_t remainder = b % a;
        b = a;
        a = remainder;
    }
    if (b != 0) {
        *x /= b;
        *y /= b;
    }
}

bool GetVideoGeometry(const AM_MEDIA_TYPE* type, uint32_t* width, uint32_t* height, uint32_t* aspectX,
                      uint32_t* aspectY) {
    *width = *height = *aspectX = *aspectY = 0;
    MjpgDecInputVideo video;
    if (!ReadInputVideo(type, &video)) return false;
    const uint32_t w = static_cast<uint32_t>(video.bitmap.biWidth);
    const uint32_t h = AbsoluteValue(video.bitmap.biHeight);
    uint32_t x, y;
    if (video.videoInfo2) {
        x = video.pictAspectX;
        y = video.pictAspectY;
    } else {
        // Picture aspect = (width / x pels per metre) : (height / y pels per metre).
        x = w * static_cast<uint32_t>(video.bitmap.biYPelsPerMeter);
        // Cross-multiplying avoids fractions: 640x480 at equal densities reduces to 4:3, and
        // densities of zero give 0:0.
        y = h * static_cast<uint32_t>(video.bitmap.biXPelsPerMeter);
    }
    ReduceRatio(&x, &y);
    *width = w;
    *height = h;
    *aspectX = x;
    *aspectY = y;
    return true;
}

HRESULT GetBitmapHeader(const AM_MEDIA_TYPE* type, BITMAPINFOHEADER* header) {
    if (!type || !header) return E_POINTER;
    if (!type->pbFormat) return VFW_E_INVALIDMEDIATYPE;
    if (type->formattype == FORMAT_VideoInfo && type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        *header = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
        return S_OK;
    }
    if (type->formattype == FORMAT_VideoInfo2 && type->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        *header = reinterpret_cast<const VIDEOINFOHEADER2*>(type->pbFormat)->bmiHeader;
        return S_OK;
    }
    return VFW_E_INVALIDMEDIATYPE;
}

bool GetPlacement(const AM_MEDIA_TYPE* type, uint32_t width, uint32_t height, VideoPlacement* placement) {
    BITMAPINFOHEADER bitmap = {};
    if (!type || !placement) return false;
    if (GetBitmapHeader(type, &bitmap) != S_OK) return false;
    MjpgDecOutput format;
    if (!OutputFormatOf(type->subtype, bitmap, &format)) return false;
    const bool yuv = OutputInfo(format).topDownOnly;
    // A YUV type with a negative height has no agreed meaning.
    if (yuv && bitmap.biHeight < 0) return false;
    const uint32_t rows = AbsoluteValue(bitmap.biHeight);
    // The sign test must precede the cast, which would turn a negative width into a huge one that
    // passes.
    if (bitmap.biWidth <= 0 || static_cast<uint32_t>(bitmap.biWidth) < width || rows < height) return false;
    placement->format = format;
    // The stride comes from the type's width, not the frame's, since the sample's rows may be
    // wider than the picture.
    placement->stride = OutputStride(format, static_cast<uint32_t>(bitmap.biWidth));
    placement->rows = rows;
    // Rows the frame call can step over, and a sample length that fits its field.
    if (placement->stride > INT32_MAX || placement->Bytes() > LONG_MAX) return false;
    placement->topDown = yuv || bitmap.biHeight < 0;
    placement->left = placement->top = 0;
    // Both header layouts begin with rcSource and rcTarget. Chroma samples
    // cover two columns (and for NV12 two rows): a picture that began half
    // way into one would get its neighbour's colour.
    const RECT target = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->rcTarget;
    const bool wholeChroma =
        !yuv || ((target.left % 2 == 0) && (format != MjpgDecOutput::Nv12 || target.top % 2 == 0));
    // An empty or unusable rcTarget is no failure; the offset stays (0, 0). Only its corner is
    // used: 1080 rows in 1088 fit at top 8, but not at 10. The 64-bit sums cannot wrap.
    if (target.left >= 0 && target.top >= 0 && target.right > target.left && target.bottom > target.top &&
        wholeChroma && static_cast<uint64_t>(target.left) + width <= static_cast<uint32_t>(bitmap.biWidth) &&
        static_cast<uint64_t>(target.top) + height <= rows) {
        placement->left = static_cast<uint32_t>(target.left);
        placement->top = static_cast<uint32_t>(target.top);
    }
    return true;
}
