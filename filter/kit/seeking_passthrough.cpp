#include "filter/kit/seeking_passthrough.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include "filter/kit/transform_filter.h"
#include "filter/kit/transform_pins.h"

namespace {

constexpr double kUnitsPerSecond = 10000000.0;
// OLE Automation's booleans, as IMediaPosition answers them.
constexpr LONG kTrue = -1;
constexpr LONG kFalse = 0;

LONGLONG ToMediaTime(REFTIME seconds) { return static_cast<LONGLONG>(seconds * kUnitsPerSecond + (seconds < 0 ? -0.5 : 0.5)); }
REFTIME ToSeconds(LONGLONG units) { return static_cast<double>(units) / kUnitsPerSecond; }

} // namespace

// Every IMediaSeeking call: the upstream peer's, or why there is none.
#define MJPGDEC_FORWARD(call)                                                                                \
    IMediaSeeking* upstream = nullptr;                                                                       \
    HRESULT hr = Upstream(&upstream);                                                                        \
    if (FAILED(hr)) return hr;                                                                               \
    hr = upstream->call;                                                                                     \
    upstream->Release();                                                                                     \
    return hr

CPosPassThru::CPosPassThru(const wchar_t* name, IUnknown* outer, CTransformFilter* filter)
    : CUnknown(name, outer), m_pFilter(filter) {}

HRESULT STDMETHODCALLTYPE CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IID_IMediaPosition || riid == IID_IDispatch)
        return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPosPassThru::Upstream(IMediaSeeking** seeking) {
    *seeking = nullptr;
    // Not through ConnectedTo, which takes the filter lock: renderers ask for positions from the
    // streaming thread (at the end of the stream, say) while the graph's thread may hold that
    // lock waiting for streaming to stop. Connections change only while the filter is stopped.
    CBasePin* input = m_pFilter->m_pInput;
    IPin* peer = input ? input->GetConnected() : nullptr;
    if (!peer) return VFW_E_NOT_CONNECTED;
    const HRESULT hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking));
    if (FAILED(hr) || !*seeking) {
        *seeking = nullptr;
        return E_NOTIMPL;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CPosPassThru::GetCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    MJPGDEC_FORWARD(GetCapabilities(capabilities));
}
HRESULT STDMETHODCALLTYPE CPosPassThru::CheckCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    MJPGDEC_FORWARD(CheckCapabilities(capabilities));
}
HRESULT STDMETHODCALLTYPE CPosPassThru::IsFormatSupported(const GUID* format) {
    if (!format) return E_POINTER;
    MJPGDEC_FORWARD(IsFormatSupported(format));
}
HRESULT STDMETHODCALLTYPE CPosPassThru::QueryPreferredFormat(GUID* format) {
    if (!format) return E_POINTER;
    MJPGDEC_FORWARD(QueryPreferredFormat(format));
}
HRESULT STDMETHODCALLTYPE CPosPassThru::GetTimeFormat(GUID* format) {
    if (!format) return E_POINTER;
    MJPGDEC_FORWARD(GetTimeFormat(format));
}
HRESULT STDMETHODCALLTYPE CPosPassThru::IsUsingTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    MJPGDEC_FORWARD(IsUsingTimeFormat(format));
}
HRESULT STDMETHODCALLTYPE CPosPassThru::SetTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    MJPGDEC_FORWARD(SetTimeFormat(format));
}
HRESULT STDMETHODCALLTYPE CPosPassThru::GetDuration(LONGLONG* duration) {
    if (!duration) return E_POINTER;
    MJPGDEC_FORWARD(GetDuration(duration));
}
HRESULT STDMETHODCALLTYPE CPosPassThru::GetStopPosition(LONGLONG* stop) {
    if (!stop) return E_POINTER;
    MJPGDEC_FORWARD(GetStopPosition(stop));
}
HRESULT STDMETHODCALLTYPE CPosPassThru::GetCurrentPosition(LONGLONG* current) {
    if (!current) return E_POINTER;
    MJPGDEC_FORWARD(GetCurrentPosition(current));
}
HRESULT STDMETHODCALLTYPE CPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                                          LONGLONG source, const GUID* sourceFormat) {
    if (!target) return E_POINTER;
    MJPGDEC_FORWARD(ConvertTimeFormat(target, targetFormat, source, sourceFormat));
}
HRESULT STDMETHODCALLTYPE CPosPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                                     DWORD stopFlags) {
    MJPGDEC_FORWARD(SetPositions(current, currentFlags, stop, stopFlags));
}
HRESULT STDMETHODCALLTYPE CPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) {
    MJPGDEC_FORWARD(GetPositions(current, stop));
}
HRESULT STDMETHODCALLTYPE CPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    MJPGDEC_FORWARD(GetAvailable(earliest, latest));
}
HRESULT STDMETHODCALLTYPE CPosPassThru::SetRate(double rate) { MJPGDEC_FORWARD(SetRate(rate)); }
HRESULT STDMETHODCALLTYPE CPosPassThru::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    MJPGDEC_FORWARD(GetRate(rate));
}
HRESULT STDMETHODCALLTYPE CPosPassThru::GetPreroll(LONGLONG* preroll) {
    if (!preroll) return E_POINTER;
    MJPGDEC_FORWARD(GetPreroll(preroll));
}

#undef MJPGDEC_FORWARD

HRESULT STDMETHODCALLTYPE CPosPassThru::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CPosPassThru::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE CPosPassThru::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE CPosPassThru::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                               UINT*) {
    return E_NOTIMPL;
}

// Seconds are media time: a stream seeking in frames or bytes has no position in seconds.
HRESULT CPosPassThru::InMediaTime() {
    const HRESULT hr = IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME);
    return hr == S_OK ? S_OK : (FAILED(hr) ? hr : VFW_E_NO_TIME_FORMAT);
}

HRESULT STDMETHODCALLTYPE CPosPassThru::get_Duration(REFTIME* length) {
    if (!length) return E_POINTER;
    HRESULT hr = InMediaTime();
    LONGLONG units = 0;
    if (SUCCEEDED(hr)) hr = GetDuration(&units);
    if (SUCCEEDED(hr)) *length = ToSeconds(units);
    return hr;
}
HRESULT STDMETHODCALLTYPE CPosPassThru::put_CurrentPosition(REFTIME time) {
    HRESULT hr = InMediaTime();
    LONGLONG units = ToMediaTime(time);
    if (SUCCEEDED(hr)) hr = SetPositions(&units, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    return hr;
}
HRESULT STDMETHODCALLTYPE CPosPassThru::get_CurrentPosition(REFTIME* time) {
    if (!time) return E_POINTER;
    HRESULT hr = InMediaTime();
    LONGLONG units = 0;
    if (SUCCEEDED(hr)) hr = GetCurrentPosition(&units);
    if (SUCCEEDED(hr)) *time = ToSeconds(units);
    return hr;
}
HRESULT STDMETHODCALLTYPE CPosPassThru::get_StopTime(REFTIME* time) {
    if (!time) return E_POINTER;
    HRESULT hr = InMediaTime();
    LONGLONG units = 0;
    if (SUCCEEDED(hr)) hr = GetStopPosition(&units);
    if (SUCCEEDED(hr)) *time = ToSeconds(units);
    return hr;
}
HRESULT STDMETHODCALLTYPE CPosPassThru::put_StopTime(REFTIME time) {
    HRESULT hr = InMediaTime();
    LONGLONG units = ToMediaTime(time);
    if (SUCCEEDED(hr)) hr = SetPositions(nullptr, AM_SEEKING_NoPositioning, &units, AM_SEEKING_AbsolutePositioning);
    return hr;
}
HRESULT STDMETHODCALLTYPE CPosPassThru::get_PrerollTime(REFTIME* time) {
    if (!time) return E_POINTER;
    HRESULT hr = InMediaTime();
    LONGLONG units = 0;
    if (SUCCEEDED(hr)) hr = GetPreroll(&units);
    if (SUCCEEDED(hr)) *time = ToSeconds(units);
    return hr;
}
// IMediaSeeking has no preroll to set.
HRESULT STDMETHODCALLTYPE CPosPassThru::put_PrerollTime(REFTIME) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CPosPassThru::put_Rate(double rate) { return SetRate(rate); }
HRESULT STDMETHODCALLTYPE CPosPassThru::get_Rate(double* rate) { return GetRate(rate); }
HRESULT STDMETHODCALLTYPE CPosPassThru::CanSeekForward(LONG* can) {
    if (!can) return E_POINTER;
    DWORD capabilities = AM_SEEKING_CanSeekForwards;
    const HRESULT hr = CheckCapabilities(&capabilities);
    if (FAILED(hr) && hr != E_FAIL) return hr;
    *can = hr == S_OK ? kTrue : kFalse;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CPosPassThru::CanSeekBackward(LONG* can) {
    if (!can) return E_POINTER;
    DWORD capabilities = AM_SEEKING_CanSeekBackwards;
    const HRESULT hr = CheckCapabilities(&capabilities);
    if (FAILED(hr) && hr != E_FAIL) return hr;
    *can = hr == S_OK ? kTrue : kFalse;
    return S_OK;
}
