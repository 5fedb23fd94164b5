// COM identity for every object of the kit: a non-delegating IUnknown that an
// outer object can aggregate, and the count of live objects that decides
// whether the module may be unloaded.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include <atomic>

// The inner IUnknown of an aggregatable object. Its vtable has the layout of
// IUnknown, so a pointer to it can be handed out as the inner object's IUnknown.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

class CUnknown : public INonDelegatingUnknown {
  public:
    // name is a static label for debugging (may be null); outer is the
    // controlling unknown when aggregated, null otherwise.
    CUnknown(const wchar_t* name, IUnknown* outer);
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    // The outer object when aggregated, otherwise this object's inner IUnknown.
    IUnknown* GetOwner() const { return m_pOwner; }

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // Objects of the kit (and of everything built on it) still alive in the
    // process; the module's unload check asks this.
    static LONG LiveObjectCount();

  protected:
    std::atomic<LONG> m_cRef{0};
    const wchar_t* const m_pObjectName;

  private:
    IUnknown* const m_pOwner;
};

// Hands out iface with one reference taken through it.
HRESULT GetInterface(IUnknown* iface, void** ppv);

// The three IUnknown methods of every interface an object implements: they all
// go to the owner, so an aggregated object shares the outer object's identity.
#define DECLARE_IUNKNOWN                                                                                     \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {                             \
        return GetOwner()->QueryInterface(riid, ppv);                                                        \
    }                                                                                                        \
    ULONG STDMETHODCALLTYPE AddRef() override { return GetOwner()->AddRef(); }                               \
    ULONG STDMETHODCALLTYPE Release() override { return GetOwner()->Release(); }
