// What every program that builds a playback graph around the decoder needs from the platform:
// the classes of the Sample Grabber and the Null Renderer (the toolchain's qedit.h declares
// their interfaces but not the classes), the COM side of a grabber callback, and a filter's first
// pin of one direction.
#pragma once

#include <windows.h>

#include <strmif.h>

#include <dshow.h>
#include <dvdmedia.h>
#include <qedit.h>

inline const CLSID kClsidSampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
inline const CLSID kClsidNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// The bitmap header of a video type in either header layout: Wine's Sample Grabber takes a
// VIDEOINFOHEADER2 type where its own type leaves the format open, Windows' a VIDEOINFOHEADER.
// False for any other format or a block too short.
inline bool VideoBitmapOf(const AM_MEDIA_TYPE* type, BITMAPINFOHEADER* bitmap) {
    if (!type || !type->pbFormat) return false;
    if (type->formattype == FORMAT_VideoInfo && type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        *bitmap = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
        return true;
    }
    if (type->formattype == FORMAT_VideoInfo2 && type->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        *bitmap = reinterpret_cast<const VIDEOINFOHEADER2*>(type->pbFormat)->bmiHeader;
        return true;
    }
    return false;
}

// With one reference for the caller; null when the filter has no such pin.
inline IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) break;
        pin->Release();
        pin = nullptr;
    }
    pins->Release();
    return pin;
}

// A Sample Grabber callback that its program keeps alive longer than the graph that calls it (on
// a stack, say): no reference ends it. Each one answers the calls it takes; the other is refused.
class StackGrabberCallback : public ISampleGrabberCB {
  public:
    virtual ~StackGrabberCallback() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }
};
