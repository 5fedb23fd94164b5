// regsvr32 on the built module in a prefix of its own: what lands in the
// registry and in the filter mapper, and that unregistering takes it out again.
#include <gtest/gtest.h>

#include <windows.h>

#include <dshow.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "tests/graph/graph_support.h"

namespace {

const wchar_t kClassKey[] = L"CLSID\\{5D01367D-A46F-404B-A1E5-0227A6F37208}";
const wchar_t kServerKey[] = L"CLSID\\{5D01367D-A46F-404B-A1E5-0227A6F37208}\\InprocServer32";
// The property page's class, an ordinary COM server of the same module.
const wchar_t kPageClassKey[] = L"CLSID\\{8BACDDFB-1DAE-43B9-8DD0-25936AAA3B03}";
const wchar_t kPageServerKey[] = L"CLSID\\{8BACDDFB-1DAE-43B9-8DD0-25936AAA3B03}\\InprocServer32";
const CLSID kClsidPropertyPage = {0x8bacddfb, 0x1dae, 0x43b9, {0x8d, 0xd0, 0x25, 0x93, 0x6a, 0xaa, 0x3b, 0x03}};
bool KeyExists(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A REG_SZ value under HKEY_CLASSES_ROOT; "<missing>" when absent or of another type.
std::wstring StringValue(const wchar_t* path, const wchar_t* name) {
    wchar_t value[512];
    DWORD bytes = sizeof(value);
    if (RegGetValueW(HKEY_CLASSES_ROOT, path, name, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS) {
        return L"<missing>";
    }
    return value;
}

struct MapperEntry {
    std::wstring friendlyName;
    DWORD merit;
};

std::wstring ReadBagString(IPropertyBag* bag, const wchar_t* name) {
    VARIANT value;
    VariantInit(&value);
    std::wstring result;
    if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR) result = value.bstrVal;
    VariantClear(&value);
    return result;
}

// The merit as the mapper stored it: the second 32-bit field of the filter's
// binary record (after its version).
DWORD ReadBagMerit(IPropertyBag* bag) {
    VARIANT value;
    VariantInit(&value);
    DWORD merit = 0;
    if (SUCCEEDED(bag->Read(L"FilterData", &value, nullptr)) && value.vt == (VT_ARRAY | VT_UI1)) {
        BYTE* data = nullptr;
        if (value.parray->rgsabound[0].cElements >= 8 &&
            SUCCEEDED(SafeArrayAccessData(value.parray, reinterpret_cast<void**>(&data)))) {
            memcpy(&merit, data + 4, sizeof(merit));
            SafeArrayUnaccessData(value.parray);
        }
    }
    VariantClear(&value);
    return merit;
}

// The mapper's entries for our class among the filters that have an input pin
// of inputSubtype (and, when given, an output pin of outputSubtype), video both.
std::vector<MapperEntry> MapperEntries(const GUID& inputSubtype, const GUID* outputSubtype = nullptr) {
    std::vector<MapperEntry> entries;
    IFilterMapper2* mapper = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper)))) {
        ADD_FAILURE() << "no filter mapper";
        return entries;
    }
    const GUID input[2] = {MEDIATYPE_Video, inputSubtype};
    const GUID output[2] = {MEDIATYPE_Video, outputSubtype ? *outputSubtype : GUID_NULL};
    IEnumMoniker* monikers = nullptr;
    HRESULT hr = mapper->EnumMatchingFilters(&monikers, 0, TRUE, 0, TRUE, 1, input, nullptr, nullptr, FALSE,
                                             outputSubtype != nullptr, outputSubtype ? 1 : 0,
                                             outputSubtype ? output : nullptr, nullptr, nullptr);
    EXPECT_EQ(hr, S_OK);
    wchar_t ourClsid[40];
    StringFromGUID2(kClsidMjpgDecoder, ourClsid, 40);
    IMoniker* moniker = nullptr;
    while (SUCCEEDED(hr) && monikers->Next(1, &moniker, nullptr) == S_OK) {
        IPropertyBag* bag = nullptr;
        if (SUCCEEDED(
                moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
            if (_wcsicmp(ReadBagString(bag, L"CLSID").c_str(), ourClsid) == 0) {
                entries.push_back({ReadBagString(bag, L"FriendlyName"), ReadBagMerit(bag)});
            }
            bag->Release();
        }
        moniker->Release();
    }
    if (monikers) monikers->Release();
    mapper->Release();
    return entries;
}

class Registration : public testing::Test {
  protected:
    void SetUp() override {
        m_modulePath = FilterModulePath();
        ASSERT_FALSE(m_modulePath.empty()) << "cannot load " << MJPGDEC_FILTER_MODULE;
    }
    // Each test leaves the prefix as it found it.
    void TearDown() override { RunRegsvr32(L"/u /s", m_modulePath); }

    DWORD Register() { return RunRegsvr32(L"/s", m_modulePath); }
    DWORD Unregister() { return RunRegsvr32(L"/u /s", m_modulePath); }

    std::wstring m_modulePath;
};

TEST_F(Registration, WritesTheServerKeysAndOneMapperEntryAndUnregisteringRemovesBoth) {
    ASSERT_EQ(Register(), 0u);
    EXPECT_EQ(StringValue(kClassKey, nullptr), L"Corvane MJPG Decoder");
    EXPECT_EQ(_wcsicmp(StringValue(kServerKey, nullptr).c_str(), m_modulePath.c_str()), 0)
        << "InprocServer32 should name " << testing::PrintToString(m_modulePath);
    EXPECT_EQ(StringValue(kServerKey, L"ThreadingModel"), L"Both");

    std::vector<MapperEntry> entries = MapperEntries(MEDIASUBTYPE_MJPG);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].friendlyName, L"QX MJPG Decoder");
    EXPECT_EQ(entries[0].merit, 0xFF800002u);

    // A second registration replaces the first instead of adding to it.
    ASSERT_EQ(Register(), 0u);
    EXPECT_EQ(MapperEntries(MEDIASUBTYPE_MJPG).size(), 1u);

    ASSERT_EQ(Unregister(), 0u);
    EXPECT_FALSE(KeyExists(kClassKey));
    EXPECT_TRUE(MapperEntries(MEDIASUBTYPE_MJPG).empty());
}

TEST_F(Registration, TheMapperMatchesTheFilterByItsPinTypes) {
    ASSERT_EQ(Register(), 0u);
    struct Case {
        const char* what;
        GUID input;
        const GUID* output;
        size_t found;
    } const cases[] = {
        {"MJPG in", MEDIASUBTYPE_MJPG, nullptr, 1},
        {"MJPG in, RGB24 out", MEDIASUBTYPE_MJPG, &MEDIASUBTYPE_RGB24, 1},
        {"MJPG in, MJPG out", MEDIASUBTYPE_MJPG, &MEDIASUBTYPE_MJPG, 0},
        {"RGB24 in", MEDIASUBTYPE_RGB24, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MapperEntries(c.input, c.output).size(), c.found);
    }
}

TEST_F(Registration, UnregisteringAfterTheClassKeyWasRemovedByHandStillRemovesTheMapperEntry) {
    ASSERT_EQ(Register(), 0u);
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey), ERROR_SUCCESS);
    ASSERT_EQ(MapperEntries(MEDIASUBTYPE_MJPG).size(), 1u);

    EXPECT_EQ(Unregister(), 0u);
    EXPECT_TRUE(MapperEntries(MEDIASUBTYPE_MJPG).empty());
    EXPECT_FALSE(KeyExists(kClassKey));
}

TEST_F(Registration, TheRegisteredServerCreatesTheFilterWithItsTwoPins) {
    ASSERT_EQ(Register(), 0u);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsidMjpgDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    std::vector<PinDescription> pins = DescribePins(filter);
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[0].name, L"Video");
    EXPECT_EQ(pins[0].direction, PINDIR_INPUT);
    EXPECT_EQ(pins[1].name, L"Output");
    EXPECT_EQ(pins[1].direction, PINDIR_OUTPUT);
    CLSID clsid = {};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kClsidMjpgDecoder));
    EXPECT_EQ(filter->Release(), 0u);
}

TEST_F(Registration, ThePropertyPageIsAServerOfTheModuleThatTheFilterNames) {
    ASSERT_EQ(Register(), 0u);
    EXPECT_EQ(_wcsicmp(StringValue(kPageServerKey, nullptr).c_str(), m_modulePath.c_str()), 0)
        << "InprocServer32 should name " << testing::PrintToString(m_modulePath);
    EXPECT_EQ(StringValue(kPageServerKey, L"ThreadingModel"), L"Both");
    // The page is no filter: the mapper still knows one entry of ours.
    EXPECT_EQ(MapperEntries(MEDIASUBTYPE_MJPG).size(), 1u);

    IBaseFilter* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsidMjpgDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    ISpecifyPropertyPages* specify = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)), S_OK);
    CAUUID pages = {};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(IsEqualCLSID(pages.pElems[0], kClsidPropertyPage));
    IPropertyPage* page = nullptr;
    EXPECT_EQ(CoCreateInstance(pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    CoTaskMemFree(pages.pElems);
    if (page) {
        EXPECT_EQ(page->Release(), 0u);
    }
    specify->Release();
    EXPECT_EQ(filter->Release(), 0u);

    ASSERT_EQ(Unregister(), 0u);
    EXPECT_FALSE(KeyExists(kPageClassKey));
}

} // namespace
