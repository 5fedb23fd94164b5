#include "filter/mjpgdec_pins.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include "filter/mjpgdec_filter.h"

CMjpgDecInputPin::CMjpgDecInputPin(CMjpgDecFilter* filter, HRESULT* result, const wchar_t* pinName)
    : CTransformInputPin(nullptr, filter, result, pinName) {}

CMjpgDecOutputPin::CMjpgDecOutputPin(CMjpgDecFilter* filter, HRESULT* result)
    : CTransformOutputPin(nullptr, filter, result, L"Output"), m_pDecFilter(filter) {}

HRESULT CMjpgDecOutputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    // Buffer sizing and the frame copy read a VIDEOINFOHEADER; an MPEG video
    // block would pass the size check yet describe nothing they can use.
    if (type->formattype != FORMAT_VideoInfo) return VFW_E_TYPE_NOT_ACCEPTED;
    uint32_t width, height, aspectX, aspectY;
    if (!CMjpgDecFilter::GetVideoGeometry(type, &width, &height, &aspectX, &aspectY))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Only what the filter writes: 24-bit BI_RGB rows of exactly the output
    // frame, bottom-up or (negative height) top-down. A negative width, other
    // bit counts or compressions would be misread downstream.
    BITMAPINFOHEADER bitmap = {};
    if (CMjpgDecFilter::GetBitmapHeader(type, &bitmap) != S_OK || bitmap.biBitCount != 24 ||
        bitmap.biCompression != BI_RGB || bitmap.biWidth < 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (height != m_pDecFilter->m_nOutputHeight || width != m_pDecFilter->m_nOutputWidth)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return CTransformOutputPin::CheckMediaType(type);
}
