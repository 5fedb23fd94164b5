#include "filter/mjpgdec_pins.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include "filter/mjpgdec_filter.h"
#include "filter/output_formats.h"

CMjpgDecInputPin::CMjpgDecInputPin(CTransformFilter* filter, HRESULT* result, const wchar_t* pinName)
    : CTransformInputPin(nullptr, filter, result, pinName) {}

CMjpgDecOutputPin::CMjpgDecOutputPin(CTransformFilter* filter, const VideoGeometry* output, HRESULT* result)
    : CTransformOutputPin(nullptr, filter, result, L"Output"), m_pOutputFrame(output) {}

HRESULT CMjpgDecOutputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    // Buffer sizing and the frame copy read a video header; an MPEG video
    // block would pass the size check yet describe nothing they can use.
    if (type->formattype != FORMAT_VideoInfo && type->formattype != FORMAT_VideoInfo2)
        return VFW_E_TYPE_NOT_ACCEPTED;
    uint32_t width, height, aspectX, aspectY;
    if (!GetVideoGeometry(type, &width, &height, &aspectX, &aspectY))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Only what the filter writes: one of its layouts, with exactly the bit
    // count and compression it offers, rows of exactly the output frame. RGB
    // rows come bottom-up or (negative height) top-down; YUV rows only
    // top-down, which a positive height says. A negative width, other bit
    // counts or compressions would be misread downstream.
    BITMAPINFOHEADER bitmap = {};
    MjpgDecOutput format;
    if (GetBitmapHeader(type, &bitmap) != S_OK ||
        !OutputFormatOf(type->subtype, bitmap, &format) || bitmap.biWidth < 0 ||
        (OutputInfo(format).topDownOnly && bitmap.biHeight < 0))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // A layout the user turned off is neither offered nor taken.
    if (!(static_cast<CMjpgDecFilter*>(m_pTransformFilter)->AcceptedLayouts() & OutputLayoutBit(format)))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (height != m_pOutputFrame->height || width != m_pOutputFrame->width)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return CTransformOutputPin::CheckMediaType(type);
}
