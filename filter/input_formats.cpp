#include "filter/input_formats.h"

#include <cstddef>

#include <amvideo.h>
#include <dvdmedia.h>
#include <uuids.h>

namespace {

constexpr DWORD FourCc(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<unsigned char>(a)) |
           static_cast<DWORD>(static_cast<unsigned char>(b)) << 8 |
           static_cast<DWORD>(static_cast<unsigned char>(c)) << 16 |
           static_cast<DWORD>(static_cast<unsigned char>(d)) << 24;
}

// The subtype of a four-character code: the code in the first field of the media subtype base.
constexpr GUID FourCcSubtype(DWORD code) {
    return {code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// AVI writers spell the code in either case; capture cards have codes of their own for the
// same kind of stream: 'dmb1' and 'AVRn' / 'AVDJ' store each frame as JPEG images (baseline, the
// two fields of an interlaced frame one after the other), 'JPEG' / 'jpeg' name the same in
// files, and 'LJPG' holds lossless JPEG images.
const GUID kSubtypeMjpgLower = FourCcSubtype(FourCc('m', 'j', 'p', 'g'));
const GUID kSubtypeDmb1 = FourCcSubtype(FourCc('d', 'm', 'b', '1'));
const GUID kSubtypeAvrn = FourCcSubtype(FourCc('A', 'V', 'R', 'n'));
const GUID kSubtypeAvdj = FourCcSubtype(FourCc('A', 'V', 'D', 'J'));
const GUID kSubtypeJpeg = FourCcSubtype(FourCc('J', 'P', 'E', 'G'));
const GUID kSubtypeJpegLower = FourCcSubtype(FourCc('j', 'p', 'e', 'g'));
const GUID kSubtypeLjpg = FourCcSubtype(FourCc('L', 'J', 'P', 'G'));

} // namespace

const GUID* const kMjpgDecInputSubtypes[kMjpgDecInputSubtypeCount] = {
    &MEDIASUBTYPE_MJPG, &kSubtypeMjpgLower, &kSubtypeDmb1,      &kSubtypeAvrn,
    &kSubtypeAvdj,      &kSubtypeJpeg,      &kSubtypeJpegLower, &kSubtypeLjpg,
};

bool IsMjpgDecInputSubtype(const GUID& subtype) {
    for (const GUID* known : kMjpgDecInputSubtypes)
        if (*known == subtype) return true;
    return false;
}

bool ReadInputVideo(const AM_MEDIA_TYPE* type, MjpgDecInputVideo* video) {
    *video = {};
    if (!type || !type->pbFormat) return false;
    if (type->formattype == FORMAT_VideoInfo2) {
        if (type->cbFormat < sizeof(VIDEOINFOHEADER2)) return false;
        const auto* header = reinterpret_cast<const VIDEOINFOHEADER2*>(type->pbFormat);
        video->bitmap = header->bmiHeader;
        video->avgTimePerFrame = header->AvgTimePerFrame;
        video->bitRate = header->dwBitRate;
        video->bitErrorRate = header->dwBitErrorRate;
        video->pictAspectX = header->dwPictAspectRatioX;
        video->pictAspectY = header->dwPictAspectRatioY;
        video->interlaceFlags = header->dwInterlaceFlags;
        video->videoInfo2 = true;
        return true;
    }
    size_t layout;
    if (type->formattype == FORMAT_VideoInfo) {
        layout = sizeof(VIDEOINFOHEADER);
    } else if (type->formattype == FORMAT_MPEGVideo) {
        layout = offsetof(MPEG1VIDEOINFO, bSequenceHeader);
    } else {
        return false;
    }
    if (type->cbFormat < layout) return false;
    const auto* header = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    video->bitmap = header->bmiHeader;
    video->avgTimePerFrame = header->AvgTimePerFrame;
    video->bitRate = header->dwBitRate;
    video->bitErrorRate = header->dwBitErrorRate;
    return true;
}
