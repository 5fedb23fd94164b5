// The decoder filter's settings and statistics, for applications that hold the filter (query
// its IBaseFilter for these interfaces). Plain C++ COM declarations: include after <windows.h>.
//
// Settings persist per user as DWORD values under HKEY_CURRENT_USER\Software\QX MJPG Decoder
// (the value names below). A value that is missing, of another type or out of range is ignored,
// and the interface reports the default in its place. A change applies from the next
// connection of the output pin (layouts, order, range, matrix, scale) or the next frame
// (damaged-frame policy, threads).
#pragma once

#include <objbase.h>

// {B90436C6-E60A-44CB-B658-7C6FC29C76FC}
static const IID IID_IMjpgdecSettings = {
    0xb90436c6, 0xe60a, 0x44cb, {0xb6, 0x58, 0x7c, 0x6f, 0xc2, 0x9c, 0x76, 0xfc}};
// {5062C158-5446-47CD-B1E5-6E49272F5A8E}
static const IID IID_IMjpgdecStatistics = {
    0x5062c158, 0x5446, 0x47cd, {0xb1, 0xe5, 0x6e, 0x49, 0x27, 0x2f, 0x5a, 0x8e}};
// The property page's class: {8BACDDFB-1DAE-43B9-8DD0-25936AAA3B03}
static const CLSID CLSID_MjpgdecPropertyPage = {
    0x8bacddfb, 0x1dae, 0x43b9, {0x8d, 0xd0, 0x25, 0x93, 0x6a, 0xaa, 0x3b, 0x03}};

// Registry value names (all REG_DWORD).
#define MJPGDEC_VALUE_THREADS L"Threads"              // 0 (default): the processor count; else a cap
#define MJPGDEC_VALUE_LAYOUTS L"OutputLayouts"        // MJPGDEC_LAYOUT_* bits, default all four
#define MJPGDEC_VALUE_ORDER L"OutputOrder"            // MJPGDEC_ORDER_*, default RGB first
#define MJPGDEC_VALUE_POLICY L"DamagedFramePolicy"    // MJPGDEC_POLICY_*, default conceal
#define MJPGDEC_VALUE_RANGE L"VideoRange"             // MJPGDEC_RANGE_*, default limited
#define MJPGDEC_VALUE_MATRIX L"VideoMatrix"           // MJPGDEC_MATRIX_*, default BT.601
#define MJPGDEC_VALUE_SCALE L"Scale"                  // the divisor of the frame size, default 1

// The output layouts the output pin offers and accepts (at least one).
enum MjpgdecLayout {
    MJPGDEC_LAYOUT_RGB24 = 1,
    MJPGDEC_LAYOUT_RGB32 = 2,
    MJPGDEC_LAYOUT_YUY2 = 4,
    MJPGDEC_LAYOUT_NV12 = 8,
    MJPGDEC_LAYOUT_ALL = 15,
};
// The order the offered layouts come in.
enum MjpgdecOrder {
    MJPGDEC_ORDER_RGB_FIRST = 0, // RGB24, NV12, YUY2, RGB32
    MJPGDEC_ORDER_YUV_FIRST = 1, // NV12, YUY2, RGB24, RGB32
};
// What becomes of a frame whose entropy-coded data ended early or was damaged.
enum MjpgdecPolicy {
    MJPGDEC_POLICY_CONCEAL = 0, // delivered, its damaged rows rebuilt from what was there before
    MJPGDEC_POLICY_DROP = 1,    // not delivered; the next delivered sample carries a discontinuity
    MJPGDEC_POLICY_REPEAT = 2,  // the last good frame delivered again in its place
};
// The YUV layouts' nominal range and matrix (the RGB layouts are always full-range RGB).
enum MjpgdecRange {
    MJPGDEC_RANGE_LIMITED = 0, // luma 16..235, chroma 16..240
    MJPGDEC_RANGE_FULL = 1,
};
enum MjpgdecMatrix {
    MJPGDEC_MATRIX_BT601 = 0,
    MJPGDEC_MATRIX_BT709 = 1,
};

// Each Set call checks its value (E_INVALIDARG when it is not one of the above, nothing
// changed), stores it for this filter and writes it to the registry (S_FALSE when the registry
// could not be written: the filter keeps the value all the same).
struct IMjpgdecSettings : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetThreads(DWORD* cap) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetThreads(DWORD cap) = 0; // 0..64; above 8 decodes on 8
    virtual HRESULT STDMETHODCALLTYPE GetOutputLayouts(DWORD* layouts) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputLayouts(DWORD layouts) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputOrder(DWORD* order) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputOrder(DWORD order) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDamagedFramePolicy(DWORD* policy) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDamagedFramePolicy(DWORD policy) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVideoRange(DWORD* range) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVideoRange(DWORD range) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVideoMatrix(DWORD* matrix) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVideoMatrix(DWORD matrix) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetScale(DWORD* scale) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetScale(DWORD scale) = 0; // 1 only, for now
};

// Counts since the filter was made (or last reset).
struct MjpgdecStatistics {
    DWORD size;                  // sizeof(MjpgdecStatistics), set by the caller
    LONGLONG framesReceived;     // input samples taken
    LONGLONG framesDelivered;    // output samples delivered (repeats included)
    LONGLONG framesConcealed;    // delivered with damaged rows rebuilt
    LONGLONG framesDropped;      // damaged frames not delivered under the drop policy
    LONGLONG framesRepeated;     // the last good frame delivered in place of a damaged one
    LONGLONG framesRefused;      // headers unreadable, wrong size, or not decodable at all
    HRESULT lastFailure;         // the last refused frame's status (S_OK: none yet)
    DWORD meanDecodeMicroseconds;  // decode time a frame, over the last 1000 frames
    DWORD worstDecodeMicroseconds; // the longest of those
    DWORD threadsInUse;          // the thread count the decoder instance has now
    GUID connectedSubtype;       // the output pin's media subtype (GUID_NULL when unconnected)
};

struct IMjpgdecStatistics : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetStatistics(MjpgdecStatistics* statistics) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResetStatistics() = 0;
};
