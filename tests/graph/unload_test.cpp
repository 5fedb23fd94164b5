// The module's exports, loaded as a COM client loads them: which class
// objects it hands out, and that it reports itself unloadable only once
// nothing it made is still held.
#include <gtest/gtest.h>

#include <windows.h>

#include <dshow.h>

#include "tests/graph/graph_support.h"

namespace {

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

// A controlling object for aggregation that only counts its references.
class CountingOuter : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // Only IID_IUnknown is answered, so an inner object that asks its outer for anything else
        // gets a null pointer and E_NOINTERFACE.
        if (riid != IID_IUnknown) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    // Reaching zero deletes nothing: the test keeps this object on its stack, and the count is
    // there only to be read.
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    // Starts at 1 for the test's own hold, so a value of 2 means one reference was taken on behalf
    // of the inner object.
    ULONG m_refs = 1;
};

// An export by name as the function type it has; through void (*)() because
// the platform declares every export as one fixed type.
template <typename Function> Function Export(HMODULE module, const char* name) {
    // A missing export stays a null pointer through both casts, which lets SetUp test the result
    // against nullptr.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Walks the filter's pins one at a time and returns the first with the wanted direction. The
// reference that Next gave is passed on, so the caller must release the pin. The result is null
// when the enumeration fails or no pin matches.
IPin* PinOf(IBaseFilter* filter, PIN_DIRECTION wanted) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        // Leaving here keeps the pin's reference for the caller. A pin that does not match is
        // released and nulled below, so running off the end of the list returns null and not a
        // stale pointer.
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) break;
        pin->Release();
        pin = nullptr;
    }
    pins->Release();
    return pin;
}

class ModuleExports : public testing::Test {
  protected:
    // A fatal assertion here skips the test body, but GoogleTest still calls TearDown, which is
    // why TearDown checks both members for null before it uses them.
    void SetUp() override {
        m_module = LoadLibraryA(MJPGDEC_FILTER_MODULE);
        ASSERT_NE(m_module, nullptr) << "cannot load " << MJPGDEC_FILTER_MODULE;
        m_getClassObject = Export<GetClassObjectFunction>(m_module, "DllGetClassObject");
        m_canUnloadNow = Export<CanUnloadNowFunction>(m_module, "DllCanUnloadNow");
        ASSERT_NE(m_getClassObject, nullptr);
        ASSERT_NE(m_canUnloadNow, nullptr);
        ASSERT_NE(GetProcAddress(m_module, "DllRegisterServer"), nullptr);
        ASSERT_NE(GetProcAddress(m_module, "DllUnregisterServer"), nullptr);
        // The baseline for every test: the module is unloadable before anything is made, so a
        // later S_FALSE can be put down to what the test holds.
        ASSERT_EQ(m_canUnloadNow(), S_OK);
    }
    void TearDown() override {
        // Whatever a test made, it released: the module is free to go.
        if (m_canUnloadNow) {
            EXPECT_EQ(m_canUnloadNow(), S_OK);
        }
        // This comes last because m_canUnloadNow points into the module and must not be called
        // once the library may be gone.
        if (m_module) FreeLibrary(m_module);
    }

    // Returns a reference the caller must release, or null on failure. The check is an EXPECT
    // because a fatal assertion cannot be used in a function that returns a value, so callers
    // assert on the pointer themselves.
    IClassFactory* Factory() {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(m_getClassObject(kClsidMjpgDecoder, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
                  S_OK);
        return factory;
    }

    IBaseFilter* NewFilter() {
        IClassFactory* factory = Factory();
        if (!factory) return nullptr;
        IBaseFilter* filter = nullptr;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
        // The factory keeps the module loaded too. Dropping it here leaves the filter as the only
        // thing a test holds.
        factory->Release();
        return filter;
    }

    HMODULE m_module = nullptr;
    GetClassObjectFunction m_getClassObject = nullptr;
    CanUnloadNowFunction m_canUnloadNow = nullptr;
};

TEST_F(ModuleExports, ClassObjectOnlyForItsClassAndTheFactoryInterfaces) {
    struct Case {
        const char* what;
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    } const cases[] = {
        {"factory interface", &kClsidMjpgDecoder, &IID_IClassFactory, S_OK},
        {"its unknown", &kClsidMjpgDecoder, &IID_IUnknown, S_OK},
        {"the filter's interface", &kClsidMjpgDecoder, &IID_IBaseFilter, E_NOINTERFACE},
        {"another class", &CLSID_FilterGraph, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A non-null start value shows that a refused request really writes null to the output,
        // rather than leaving it as it was.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(m_getClassObject(*c.clsid, *c.iid, &object), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(object, nullptr);
            // Zero means the reference just handed out was the only one on the object, so nothing
            // is left to hold the module for the next case.
            EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
        } else {
            EXPECT_EQ(object, nullptr);
        }
    }
}

TEST_F(ModuleExports, AFactoryOrAServerLockKeepsTheModule) {
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // The factory goes while its lock stays, so the S_FALSE that follows can only come from the
    // lock.
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(m_canUnloadNow(), S_FALSE) << "the lock outlives the factory";

    // The factory that took the lock is gone, so a new one releases it. This passes only if locks
    // are counted for the whole module and not in each factory.
    factory = Factory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(m_canUnloadNow(), S_OK);
}

TEST_F(ModuleExports, AFilterOrAnythingTakenFromItKeepsTheModule) {
    // Each case returns the one object it keeps, everything else released.
    struct Case {
        const char* what;
        IUnknown* (*keep)(IBaseFilter* filter);
    } const cases[] = {
        {"the filter", [](IBaseFilter* filter) -> IUnknown* { return filter; }},
        {"its output pin",
         [](IBaseFilter* filter) -> IUnknown* {
             // The pin has to be fetched before the filter is released. From then on, the pin
             // alone must keep the filter and the module alive.
             IPin* pin = PinOf(filter, PINDIR_OUTPUT);
             filter->Release();
             return pin;
         }},
        {"its input pin's allocator",
         [](IBaseFilter* filter) -> IUnknown* {
             IPin* pin = PinOf(filter, PINDIR_INPUT);
             filter->Release();
             IMemInputPin* input = nullptr;
             IMemAllocator* allocator = nullptr;
             // Any step that fails leaves allocator null, and the ASSERT_NE on the kept object
             // then reports it. The interface and the pin are both released on the way out, so
             // only the allocator is still held.
             if (pin && SUCCEEDED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) {
                 input->GetAllocator(&allocator);
                 input->Release();
             }
             if (pin) pin->Release();
             return allocator;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IBaseFilter* filter = NewFilter();
        ASSERT_NE(filter, nullptr);
        IUnknown* kept = c.keep(filter);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(m_canUnloadNow(), S_FALSE);
        // Zero proves this was the last reference to the object. The module must then be
        // unloadable at once, before the next case makes its own filter.
        EXPECT_EQ(kept->Release(), 0u);
        EXPECT_EQ(m_canUnloadNow(), S_OK);
    }
}

TEST_F(ModuleExports, AggregationOnlyThroughTheInnerUnknown) {
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    CountingOuter outer;

    void* object = reinterpret_cast<void*>(1);
    // COM lets an aggregating caller ask only for IID_IUnknown, since that is the one interface
    // the inner object does not delegate to the outer. A request for IBaseFilter must fail and
    // clear the output pointer.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IBaseFilter, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    IUnknown* inner = nullptr;
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    ASSERT_NE(inner, nullptr);
    IBaseFilter* filter = nullptr;
    // The query goes to the inner object's own unknown, but the reference it adds is counted on
    // the outer one, taking m_refs from 1 to 2.
    ASSERT_EQ(inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    // The aggregated filter's interfaces count on the outer object.
    EXPECT_EQ(outer.m_refs, 2u);
    filter->Release();
    EXPECT_EQ(outer.m_refs, 1u);

    // With the factory released first, the inner object is the only thing left that can hold the
    // module.
    factory->Release();
    EXPECT_EQ(m_canUnloadNow(), S_FALSE) << "the inner object is still alive";
    // The release that ends the inner object goes through its own unknown. TearDown then checks
    // that the module can be unloaded.
    EXPECT_EQ(inner->Release(), 0u);
}

} // namespace
