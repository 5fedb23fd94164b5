// The COM side of a Sample Grabber callback that a test keeps on its stack, longer than the graph
// that calls it: only SampleCB is the test's own.
#pragma once

#include <windows.h>

#include <dshow.h>
#include <qedit.h>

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
    // The object outlives the graph: no reference ends it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }
};
