// Shows the decoder filter's property page in the platform's property frame, as an application's
// "Properties" button does, and keeps it open while the demo takes a screenshot.
//
//   pageshow.exe READY_FILE
//
// The filter is created from the registry (register mjpgdec.ax first) and asked for its pages.
// Once the frame is on screen, READY_FILE is made; when the caller deletes it (or after a minute)
// the frame is cancelled and the program ends: 0 when the frame was shown.
//
// A filter that does not answer the settings interface gets the page over a stand-in object that
// keeps example settings and counts in memory, and the program says so.
#include <windows.h>

#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>
#include <strmif.h>
#include <uuids.h>

#include <cstdio>

#include "include/mjpgdec_settings.h"

namespace {

const CLSID kClsidMjpgDecoder = {
    0x5D01367D, 0xA46F, 0x404B, {0xA1, 0xE5, 0x02, 0x27, 0xA6, 0xF3, 0x72, 0x08}};

// Example values, so that every control of the page shows something.
class StandIn : public IMjpgdecSettings, public IMjpgdecStatistics {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMjpgdecSettings) {
            *ppv = static_cast<IMjpgdecSettings*>(this);
        } else if (riid == IID_IMjpgdecStatistics) {
            *ppv = static_cast<IMjpgdecStatistics*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // Lives for the whole program.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetThreads(DWORD* v) override { return Get(m_threads, v); }
    HRESULT STDMETHODCALLTYPE SetThreads(DWORD v) override { return Set(v <= 64, m_threads, v); }
    HRESULT STDMETHODCALLTYPE GetOutputLayouts(DWORD* v) override { return Get(m_layouts, v); }
    HRESULT STDMETHODCALLTYPE SetOutputLayouts(DWORD v) override {
        return Set(v != 0 && v <= MJPGDEC_LAYOUT_ALL, m_layouts, v);
    }
    HRESULT STDMETHODCALLTYPE GetOutputOrder(DWORD* v) override { return Get(m_order, v); }
    HRESULT STDMETHODCALLTYPE SetOutputOrder(DWORD v) override { return Set(v <= 1, m_order, v); }
    HRESULT STDMETHODCALLTYPE GetDamagedFramePolicy(DWORD* v) override { return Get(m_policy, v); }
    HRESULT STDMETHODCALLTYPE SetDamagedFramePolicy(DWORD v) override { return Set(v <= 2, m_policy, v); }
    HRESULT STDMETHODCALLTYPE GetVideoRange(DWORD* v) override { return Get(m_range, v); }
    HRESULT STDMETHODCALLTYPE SetVideoRange(DWORD v) override { return Set(v <= 1, m_range, v); }
    HRESULT STDMETHODCALLTYPE GetVideoMatrix(DWORD* v) override { return Get(m_matrix, v); }
    HRESULT STDMETHODCALLTYPE SetVideoMatrix(DWORD v) override { return Set(v <= 1, m_matrix, v); }
    HRESULT STDMETHODCALLTYPE GetScale(DWORD* v) override { return Get(m_scale, v); }
    HRESULT STDMETHODCALLTYPE SetScale(DWORD v) override { return Set(v == 1, m_scale, v); }

    HRESULT STDMETHODCALLTYPE GetStatistics(MjpgdecStatistics* out) override {
        if (!out || out->size != sizeof(MjpgdecStatistics)) return E_INVALIDARG;
        *out = {};
        out->size = sizeof(MjpgdecStatistics);
        out->framesReceived = 120;
        out->framesDelivered = 119;
        out->framesConcealed = 1;
        out->framesRefused = 1;
        out->lastFailure = E_FAIL;
        out->meanDecodeMicroseconds = 2150;
        out->worstDecodeMicroseconds = 4800;
        out->threadsInUse = 4;
        out->connectedSubtype = MEDIASUBTYPE_RGB24;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ResetStatistics() override { return S_OK; }

  private:
    static HRESULT Get(DWORD value, DWORD* out) {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }
    static HRESULT Set(bool valid, DWORD& field, DWORD value) {
        if (!valid) return E_INVALIDARG;
        field = value;
        return S_OK;
    }
    DWORD m_threads = 0;
    DWORD m_layouts = MJPGDEC_LAYOUT_ALL;
    DWORD m_order = MJPGDEC_ORDER_RGB_FIRST;
    DWORD m_policy = MJPGDEC_POLICY_CONCEAL;
    DWORD m_range = MJPGDEC_RANGE_LIMITED;
    DWORD m_matrix = MJPGDEC_MATRIX_BT601;
    DWORD m_scale = 1;
};

struct Watch {
    const char* readyFile;
    DWORD threadId; // the thread that runs the frame
    bool shown;
};

// The frame: a visible top-level window of the frame's thread.
BOOL CALLBACK FindVisible(HWND window, LPARAM found) {
    if (!IsWindowVisible(window)) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// Waits for the frame, reports it shown, and cancels it once the caller is done with it.
DWORD WINAPI WatchFrame(void* context) {
    auto* watch = static_cast<Watch*>(context);
    HWND frame = nullptr;
    for (int i = 0; i < 600 && !frame; ++i) {
        EnumThreadWindows(watch->threadId, FindVisible, reinterpret_cast<LPARAM>(&frame));
        if (!frame) Sleep(100);
    }
    if (!frame) return 1;
    // Time for the frame and the page to paint themselves.
    Sleep(1500);
    HANDLE ready = CreateFileA(watch->readyFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
    watch->shown = true;
    for (int i = 0; i < 600 && GetFileAttributesA(watch->readyFile) != INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(100);
    PostMessageW(frame, WM_COMMAND, IDCANCEL, 0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pageshow READY_FILE\n");
        return 2;
    }
    if (FAILED(OleInitialize(nullptr))) return 1;
    int status = 1;
    IBaseFilter* filter = nullptr;
    ISpecifyPropertyPages* specify = nullptr;
    CAUUID pages = {};
    HRESULT hr = CoCreateInstance(kClsidMjpgDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&filter));
    if (FAILED(hr)) std::fprintf(stderr, "pageshow: no filter (0x%08lX): is mjpgdec.ax registered?\n", hr);
    if (SUCCEEDED(hr))
        hr = filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
    if (SUCCEEDED(hr)) hr = specify->GetPages(&pages);
    if (FAILED(hr) || pages.cElems == 0) {
        std::fprintf(stderr, "pageshow: the filter names no property page (0x%08lX)\n", hr);
    } else {
        StandIn standIn;
        IMjpgdecSettings* settings = nullptr;
        IUnknown* object = filter;
        if (SUCCEEDED(filter->QueryInterface(IID_IMjpgdecSettings, reinterpret_cast<void**>(&settings)))) {
            settings->Release();
            std::printf("page: over the filter\n");
        } else {
            object = static_cast<IMjpgdecSettings*>(&standIn);
            std::printf("page: over a stand-in (the filter answers no settings interface)\n");
        }
        std::fflush(stdout);

        Watch watch = {argv[1], GetCurrentThreadId(), false};
        HANDLE watcher = CreateThread(nullptr, 0, WatchFrame, &watch, 0, nullptr);
        hr = OleCreatePropertyFrame(nullptr, 40, 40, L"QX MJPG Decoder", 1, &object, pages.cElems,
                                    pages.pElems, LOCALE_USER_DEFAULT, 0, nullptr);
        if (watcher) {
            WaitForSingleObject(watcher, INFINITE);
            CloseHandle(watcher);
        }
        if (FAILED(hr)) std::fprintf(stderr, "pageshow: OleCreatePropertyFrame failed (0x%08lX)\n", hr);
        status = SUCCEEDED(hr) && watch.shown ? 0 : 1;
        CoTaskMemFree(pages.pElems);
    }
    if (specify) specify->Release();
    if (filter) filter->Release();
    OleUninitialize();
    return status;
}
