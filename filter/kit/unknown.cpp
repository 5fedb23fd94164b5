#include "filter/kit/unknown.h"

namespace {
std::atomic<LONG> g_liveObjects{0};
}

CUnknown::CUnknown(const wchar_t* name, IUnknown* outer)
    : m_pObjectName(name),
      m_pOwner(outer ? outer : reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this))) {
    g_liveObjects.fetch_add(1);
}

CUnknown::~CUnknown() { g_liveObjects.fetch_sub(1); }

LONG CUnknown::LiveObjectCount() { return g_liveObjects.load(); }

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
        return GetInterface(reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this)), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
    LONG count = --m_cRef;
    if (count == 0) {
        // A destructor that takes and drops a reference to itself must not
        // come back here and delete the object twice.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

HRESULT GetInterface(IUnknown* iface, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = iface;
    iface->AddRef();
    return S_OK;
}
