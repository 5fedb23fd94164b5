// The kit's module functions over template tables of the test's own, for
// what the module's single, well-behaved class cannot show: failing creation,
// initialisation routines, an unreadable module path and more than one class.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "filter/kit/module.h"

namespace {

const CLSID kFirstClass = {0x1b8f0c52, 0x6a0e, 0x4c7d, {0x9e, 0x11, 0x30, 0x52, 0x7f, 0x44, 0x08, 0xa1}};
const CLSID kSecondClass = {0x1b8f0c52, 0x6a0e, 0x4c7d, {0x9e, 0x11, 0x30, 0x52, 0x7f, 0x44, 0x08, 0xa2}};

// An object that remembers which class made it.
class Probe : public CUnknown {
  public:
    explicit Probe(const CLSID* made) : CUnknown(L"probe", nullptr), m_made(made) {}
    const CLSID* m_made;
};

CUnknown* WINAPI MakeFirst(IUnknown*, HRESULT* result) {
    auto* probe = new Probe(&kFirstClass);
    probe->NonDelegatingAddRef();
    *result = S_OK;
    return probe;
}

CUnknown* WINAPI MakeSecond(IUnknown*, HRESULT* result) {
    auto* probe = new Probe(&kSecondClass);
    probe->NonDelegatingAddRef();
    *result = S_OK;
    return probe;
}

// A constructor that failed half way: the object exists, the result says no.
CUnknown* WINAPI MakeBroken(IUnknown*, HRESULT* result) {
    auto* probe = new Probe(nullptr);
    probe->NonDelegatingAddRef();
    *result = E_UNEXPECTED;
    return probe;
}

std::vector<std::pair<BOOL, const CLSID*>> g_initCalls;
void RecordInit(BOOL loading, const CLSID* clsid) { g_initCalls.emplace_back(loading, clsid); }

const CFactoryTemplate kTemplates[] = {
    {L"first", &kFirstClass, MakeFirst, RecordInit, nullptr},
    {L"second", &kSecondClass, MakeSecond, nullptr, nullptr},
};

// The object a class factory of the table makes for clsid, or null.
Probe* Create(const CFactoryTemplate* templates, int count, const CLSID& clsid, HRESULT* result) {
    IClassFactory* factory = nullptr;
    *result =
        KitDllGetClassObject(templates, count, clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(*result)) return nullptr;
    IUnknown* object = nullptr;
    *result = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
    factory->Release();
    // What the factory hands out for IID_IUnknown is the object's inner unknown.
    return static_cast<Probe*>(reinterpret_cast<INonDelegatingUnknown*>(object));
}

TEST(KitModule, EachClassComesFromItsOwnTemplate) {
    for (const CLSID* clsid : {&kFirstClass, &kSecondClass}) {
        HRESULT hr;
        Probe* probe = Create(kTemplates, 2, *clsid, &hr);
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(probe, nullptr);
        EXPECT_EQ(probe->m_made, clsid);
        EXPECT_EQ(probe->NonDelegatingRelease(), 0u);
    }
    HRESULT hr;
    EXPECT_EQ(Create(kTemplates, 1, kSecondClass, &hr), nullptr) << "only the first entry is in the table";
    EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(KitDllCanUnloadNow(), S_OK);
}

TEST(KitModule, AnObjectWhoseCreationFailedIsDestroyedAndItsFailureReturned) {
    const CFactoryTemplate broken[] = {{L"broken", &kFirstClass, MakeBroken, nullptr, nullptr}};
    HRESULT hr;
    EXPECT_EQ(Create(broken, 1, kFirstClass, &hr), nullptr);
    EXPECT_EQ(hr, E_UNEXPECTED);
    EXPECT_EQ(CUnknown::LiveObjectCount(), 0);
}

TEST(KitModule, EntryRunsTheInitialisationRoutinesAndKeepsTheModuleHandle) {
    HMODULE self = GetModuleHandleW(nullptr);
    g_initCalls.clear();
    // A process's own module takes no thread notifications to turn off, so the
    // entry can be driven by hand on it.
    EXPECT_TRUE(KitDllEntry(kTemplates, 2, self, DLL_PROCESS_ATTACH));
    EXPECT_EQ(KitModuleHandle(), self);
    EXPECT_EQ(KitPlatformId(), static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_TRUE(KitDllEntry(kTemplates, 2, self, DLL_PROCESS_DETACH));
    const std::vector<std::pair<BOOL, const CLSID*>> expected = {{TRUE, &kFirstClass}, {FALSE, &kFirstClass}};
    EXPECT_EQ(g_initCalls, expected);
}

TEST(KitModule, RegistrationWithoutAReadableModulePathFailsBeforeWritingAnything) {
    // A handle that names no loaded module.
    HMODULE bogus = reinterpret_cast<HMODULE>(static_cast<INT_PTR>(0x10));
    for (BOOL install : {TRUE, FALSE}) {
        SCOPED_TRACE(install ? "register" : "unregister");
        HRESULT hr = KitDllRegisterServer2(kTemplates, 2, bogus, install);
        EXPECT_TRUE(FAILED(hr));
        EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_WIN32);
    }
    HKEY key = nullptr;
    EXPECT_NE(
        RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{1B8F0C52-6A0E-4C7D-9E11-30527F4408A1}", 0, KEY_READ, &key),
        ERROR_SUCCESS);
}

} // namespace
