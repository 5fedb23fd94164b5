#include "filter/output_formats.h"

#include <uuids.h>

#include "decoder/jpeg_decoder.h"

namespace {

constexpr DWORD kFourCcYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD kFourCcNv12 = MAKEFOURCC('N', 'V', '1', '2');

const MjpgDecOutputInfo kOutputs[kMjpgDecOutputCount] = {
    {&MEDIASUBTYPE_RGB24, 24, BI_RGB, JpegFormatPackedBgr, false},
    {&MEDIASUBTYPE_RGB32, 32, BI_RGB, JpegFormatPackedBgrx, false},
    {&MEDIASUBTYPE_YUY2, 16, kFourCcYuy2, JpegFormatYuy2, true},
    {&MEDIASUBTYPE_NV12, 12, kFourCcNv12, JpegFormatNv12, true},
};

} // namespace

const MjpgDecOutputInfo& OutputInfo(MjpgDecOutput format) { return kOutputs[static_cast<int32_t>(format)]; }

bool OutputFormatOfSubtype(const GUID& subtype, MjpgDecOutput* format) {
    for (int32_t i = 0; i < kMjpgDecOutputCount; ++i) {
        if (*kOutputs[i].subtype == subtype) {
            *format = static_cast<MjpgDecOutput>(i);
            return true;
        }
    }
    return false;
}

bool OutputFormatOf(const GUID& subtype, const BITMAPINFOHEADER& bitmap, MjpgDecOutput* format) {
    MjpgDecOutput named;
    if (!OutputFormatOfSubtype(subtype, &named)) return false;
    const MjpgDecOutputInfo& info = OutputInfo(named);
    if (bitmap.biBitCount != info.bitCount || bitmap.biCompression != info.compression) return false;
    *format = named;
    return true;
}
