// The filter's settings (registry values, the settings interface, what the output pin offers),
// its damaged-frame policies and its statistics, between stub peers. Every test has a registry
// of its own: HKEY_CURRENT_USER is redirected to an empty key of this process while it runs, so
// tests of other programs in the same prefix never see the values written here.
#include <gtest/gtest.h>

#include "tests/filter/filter_harness.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "decoder/jpeg_decoder.h"
#include "filter/filter_settings.h"
#include "include/mjpgdec_settings.h"
#include "tests/support/bottom_up_frame.h"
#include "tests/support/layout_frame.h"
#include "tests/support/pattern_jpeg.h"

namespace {

// HKEY_CURRENT_USER of this process as an empty key of its own, the settings key deleted before
// and after.
class PrivateUserRegistry {
  public:
    PrivateUserRegistry() {
        std::swprintf(m_path, sizeof(m_path) / sizeof(m_path[0]), L"Software\\mjpgdec-tests\\%lu",
                      static_cast<unsigned long>(GetCurrentProcessId()));
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path);
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_root,
                                  nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, m_root), ERROR_SUCCESS);
        RegDeleteTreeW(HKEY_CURRENT_USER, kMjpgDecSettingsKey);
    }
    ~PrivateUserRegistry() {
        RegDeleteTreeW(HKEY_CURRENT_USER, kMjpgDecSettingsKey);
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(m_root);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path);
    }
    // The settings key as seen through the private root itself, not through the redirection.
    HKEY Root() const { return m_root; }

  private:
    wchar_t m_path[64] = {};
    HKEY m_root = nullptr;
};

void SetRawValue(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kMjpgDecSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    RegCloseKey(key);
}

// The DWORD stored under the private root; false when there is none.
bool StoredValue(HKEY root, const wchar_t* name, DWORD* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kMjpgDecSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, bytes = sizeof(*value);
    const LONG result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_DWORD;
}

// One setting through the interface.
struct SettingCalls {
    const char* name;
    const wchar_t* value;
    HRESULT (STDMETHODCALLTYPE IMjpgdecSettings::*get)(DWORD*);
    HRESULT (STDMETHODCALLTYPE IMjpgdecSettings::*set)(DWORD);
    DWORD defaultValue;
};
const SettingCalls kSettings[] = {
    {"threads", MJPGDEC_VALUE_THREADS, &IMjpgdecSettings::GetThreads, &IMjpgdecSettings::SetThreads, 0},
    {"layouts", MJPGDEC_VALUE_LAYOUTS, &IMjpgdecSettings::GetOutputLayouts,
     &IMjpgdecSettings::SetOutputLayouts, MJPGDEC_LAYOUT_ALL},
    {"order", MJPGDEC_VALUE_ORDER, &IMjpgdecSettings::GetOutputOrder, &IMjpgdecSettings::SetOutputOrder, 0},
    {"policy", MJPGDEC_VALUE_POLICY, &IMjpgdecSettings::GetDamagedFramePolicy,
     &IMjpgdecSettings::SetDamagedFramePolicy, 0},
    {"range", MJPGDEC_VALUE_RANGE, &IMjpgdecSettings::GetVideoRange, &IMjpgdecSettings::SetVideoRange, 0},
    {"matrix", MJPGDEC_VALUE_MATRIX, &IMjpgdecSettings::GetVideoMatrix, &IMjpgdecSettings::SetVideoMatrix, 0},
    {"scale", MJPGDEC_VALUE_SCALE, &IMjpgdecSettings::GetScale, &IMjpgdecSettings::SetScale, 1},
};
const SettingCalls& Setting(const wchar_t* value) {
    for (const SettingCalls& s : kSettings)
        if (std::wcscmp(s.value, value) == 0) return s;
    return kSettings[0];
}

IMjpgdecSettings* SettingsOf(CMjpgDecFilter* filter) {
    IMjpgdecSettings* settings = nullptr;
    EXPECT_EQ(filter->QueryInterface(IID_IMjpgdecSettings, reinterpret_cast<void**>(&settings)), S_OK);
    return settings;
}

DWORD Get(IMjpgdecSettings* settings, const SettingCalls& s) {
    DWORD value = 0xDEADBEEF;
    EXPECT_EQ((settings->*s.get)(&value), S_OK) << s.name;
    return value;
}

MjpgdecStatistics StatisticsOf(CMjpgDecFilter* filter) {
    IMjpgdecStatistics* statistics = nullptr;
    MjpgdecStatistics counts = {};
    counts.size = sizeof(counts);
    EXPECT_EQ(filter->QueryInterface(IID_IMjpgdecStatistics, reinterpret_cast<void**>(&statistics)), S_OK);
    if (statistics) {
        EXPECT_EQ(statistics->GetStatistics(&counts), S_OK);
        statistics->Release();
    }
    return counts;
}

class Settings : public ConnectedFilter {
  protected:
    void SetUp() override {
        m_registry = new PrivateUserRegistry;
        ConnectedFilter::SetUp();
    }
    void TearDown() override {
        if (m_input) m_input->Release();
        m_input = nullptr;
        if (m_filter) m_filter->JoinFilterGraph(nullptr, nullptr);
        if (m_graph) {
            EXPECT_EQ(m_graph->Release(), 0u);
        }
        m_graph = nullptr;
        ConnectedFilter::TearDown();
        delete m_registry;
        m_registry = nullptr;
    }
    // The filter made, its settings changed through the interface, then connected both ways to
    // a sink taking what `accept` takes (the first offered type of any layout by default), paused
    // in a graph of ours.
    void Start(LONG width, LONG height, const std::vector<std::pair<const wchar_t*, DWORD>>& values = {},
               std::function<bool(const CMediaType&)> accept = {}) {
        Make(MjpgType(width, height));
        IMjpgdecSettings* settings = SettingsOf(m_filter);
        for (const auto& [name, value] : values) EXPECT_EQ((settings->*Setting(name).set)(value), S_OK);
        settings->Release();
        m_sink->Pin()->m_accept = accept ? accept : [](const CMediaType&) { return true; };
        ASSERT_EQ(ConnectInput(), S_OK);
        ASSERT_EQ(ConnectOutput(), S_OK);
        m_graph = StubGraph::Create();
        ASSERT_EQ(m_filter->JoinFilterGraph(m_graph, L"decoder"), S_OK);
        ASSERT_EQ(m_source->Pause(), S_OK);
        ASSERT_EQ(m_sink->Pause(), S_OK);
        ASSERT_EQ(m_filter->Pause(), S_OK);
        ASSERT_EQ(InputPin(m_filter)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_input)),
                  S_OK);
    }
    // A sample with times of its own (index i: i * 1000 to i * 1000 + 999).
    HRESULT Send(const std::vector<uint8_t>& bytes, int index = 0) {
        StubSample* sample = StubSample::Create(bytes);
        sample->m_timeResult = S_OK;
        sample->m_start = index * 1000;
        sample->m_stop = index * 1000 + 999;
        const HRESULT hr = m_input->Receive(sample);
        sample->Release();
        return hr;
    }
    const std::vector<StubSinkPin::Received>& Delivered() { return m_sink->Pin()->m_samples; }
    // The subtypes the output pin offers, in order.
    std::vector<GUID> OfferedSubtypes() {
        std::vector<GUID> subtypes;
        IEnumMediaTypes* types = nullptr;
        EXPECT_EQ(OutputPin(m_filter)->EnumMediaTypes(&types), S_OK);
        AM_MEDIA_TYPE* type = nullptr;
        while (types && types->Next(1, &type, nullptr) == S_OK) {
            subtypes.push_back(type->subtype);
            DeleteMediaType(type);
        }
        if (types) types->Release();
        return subtypes;
    }

    PrivateUserRegistry* m_registry = nullptr;
    IMemInputPin* m_input = nullptr;
    StubGraph* m_graph = nullptr;
};

// Each value as the registry holds it: taken when it is a DWORD in range, the default otherwise;
// no key and an empty key give every default.
TEST_F(Settings, RegistryValuesAreTakenOnlyWhenValid) {
    struct Case {
        const wchar_t* value;
        DWORD type;
        std::vector<uint8_t> data;
        DWORD expected; // as the interface reports it
    };
    const auto dword = [](DWORD v) {
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &v, 4);
        return bytes;
    };
    const auto text = [](const wchar_t* s) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s);
        return std::vector<uint8_t>(p, p + (std::wcslen(s) + 1) * sizeof(wchar_t));
    };
    const std::vector<uint8_t> qword4 = {4, 0, 0, 0, 0, 0, 0, 0};
    const Case cases[] = {
        {MJPGDEC_VALUE_THREADS, REG_DWORD, dword(4), 4},
        {MJPGDEC_VALUE_THREADS, REG_DWORD, dword(64), 64},
        {MJPGDEC_VALUE_THREADS, REG_DWORD, dword(65), 0},
        {MJPGDEC_VALUE_THREADS, REG_SZ, text(L"4"), 0},
        {MJPGDEC_VALUE_THREADS, REG_BINARY, dword(4), 0},
        {MJPGDEC_VALUE_THREADS, REG_QWORD, qword4, 0},
        {MJPGDEC_VALUE_LAYOUTS, REG_DWORD, dword(MJPGDEC_LAYOUT_RGB32 | MJPGDEC_LAYOUT_NV12), 10},
        {MJPGDEC_VALUE_LAYOUTS, REG_DWORD, dword(0), MJPGDEC_LAYOUT_ALL},
        {MJPGDEC_VALUE_LAYOUTS, REG_DWORD, dword(0x1F), MJPGDEC_LAYOUT_ALL},
        {MJPGDEC_VALUE_LAYOUTS, REG_SZ, text(L"1"), MJPGDEC_LAYOUT_ALL},
        {MJPGDEC_VALUE_ORDER, REG_DWORD, dword(1), 1},
        {MJPGDEC_VALUE_ORDER, REG_DWORD, dword(2), 0},
        {MJPGDEC_VALUE_POLICY, REG_DWORD, dword(2), 2},
        {MJPGDEC_VALUE_POLICY, REG_DWORD, dword(3), 0},
        {MJPGDEC_VALUE_POLICY, REG_BINARY, {1}, 0},
        {MJPGDEC_VALUE_RANGE, REG_DWORD, dword(1), 1},
        {MJPGDEC_VALUE_RANGE, REG_DWORD, dword(0xFFFFFFFF), 0},
        {MJPGDEC_VALUE_MATRIX, REG_DWORD, dword(1), 1},
        {MJPGDEC_VALUE_MATRIX, REG_DWORD, dword(709), 0},
        {MJPGDEC_VALUE_SCALE, REG_DWORD, dword(1), 1},
        {MJPGDEC_VALUE_SCALE, REG_DWORD, dword(2), 1},
        {MJPGDEC_VALUE_SCALE, REG_DWORD, dword(0), 1},
    };
    const auto expectAll = [&](const wchar_t* except, DWORD expected, const std::string& where) {
        CMjpgDecFilter* filter = NewDecoderFilter();
        IMjpgdecSettings* settings = SettingsOf(filter);
        for (const SettingCalls& s : kSettings) {
            const bool named = except && std::wcscmp(s.value, except) == 0;
            EXPECT_EQ(Get(settings, s), named ? expected : s.defaultValue) << where << ": " << s.name;
        }
        settings->Release();
        EXPECT_EQ(filter->Release(), 0u);
    };
    expectAll(nullptr, 0, "no key");
    SetRawValue(L"Unrelated", REG_DWORD, "\1\0\0\0", 4);
    expectAll(nullptr, 0, "an empty key");
    int row = 0;
    for (const Case& c : cases) {
        const std::string where = "case " + std::to_string(row++);
        RegDeleteTreeW(HKEY_CURRENT_USER, kMjpgDecSettingsKey);
        SetRawValue(c.value, c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        expectAll(c.value, c.expected, where);
    }
}

// Set calls take only the values the header lists (E_INVALIDARG otherwise, nothing changed),
// store them in the registry, and a filter made later starts from them; both interfaces are the
// filter's own identity.
TEST_F(Settings, TheInterfaceChecksStoresAndPersistsEachValue) {
    const struct {
        const wchar_t* value;
        DWORD good;
        std::vector<DWORD> bad;
    } cases[] = {
        {MJPGDEC_VALUE_THREADS, 3, {65, 0xFFFFFFFF}},
        {MJPGDEC_VALUE_LAYOUTS, MJPGDEC_LAYOUT_YUY2, {0, 16, 0x1F}},
        {MJPGDEC_VALUE_ORDER, MJPGDEC_ORDER_YUV_FIRST, {2}},
        {MJPGDEC_VALUE_POLICY, MJPGDEC_POLICY_REPEAT, {3}},
        {MJPGDEC_VALUE_RANGE, MJPGDEC_RANGE_FULL, {2}},
        {MJPGDEC_VALUE_MATRIX, MJPGDEC_MATRIX_BT709, {2, 709}},
        {MJPGDEC_VALUE_SCALE, 1, {0, 2, 4, 8}},
    };
    CMjpgDecFilter* first = NewDecoderFilter();
    IMjpgdecSettings* settings = SettingsOf(first);
    IBaseFilter* base = nullptr;
    IMjpgdecStatistics* statistics = nullptr;
    ASSERT_EQ(settings->QueryInterface(IID_IMjpgdecStatistics, reinterpret_cast<void**>(&statistics)), S_OK);
    ASSERT_EQ(statistics->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)), S_OK);
    EXPECT_EQ(base, static_cast<IBaseFilter*>(first));
    base->Release();
    statistics->Release();
    for (const auto& c : cases) {
        const SettingCalls& s = Setting(c.value);
        SCOPED_TRACE(s.name);
        EXPECT_EQ((settings->*s.get)(nullptr), E_POINTER);
        for (DWORD bad : c.bad) {
            EXPECT_EQ((settings->*s.set)(bad), E_INVALIDARG) << bad;
            EXPECT_EQ(Get(settings, s), s.defaultValue);
            DWORD stored = 0;
            EXPECT_FALSE(StoredValue(m_registry->Root(), s.value, &stored));
        }
        EXPECT_EQ((settings->*s.set)(c.good), S_OK);
        EXPECT_EQ(Get(settings, s), c.good);
        DWORD stored = 0;
        EXPECT_TRUE(StoredValue(m_registry->Root(), s.value, &stored));
        EXPECT_EQ(stored, c.good);
    }
    settings->Release();

    CMjpgDecFilter* second = NewDecoderFilter();
    IMjpgdecSettings* later = SettingsOf(second);
    for (const auto& c : cases) EXPECT_EQ(Get(later, Setting(c.value)), c.good) << Setting(c.value).name;
    later->Release();
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(first->Release(), 0u);
}

// The output pin offers the chosen layouts in the chosen order, each as a VIDEOINFOHEADER2 and a
// VIDEOINFOHEADER, and takes no other; a change while connected waits for the next connection.
TEST_F(Settings, LayoutsAndOrderAreOfferedFromTheNextConnection) {
    const GUID& rgb24 = MEDIASUBTYPE_RGB24;
    const GUID& rgb32 = MEDIASUBTYPE_RGB32;
    const GUID& yuy2 = MEDIASUBTYPE_YUY2;
    const GUID& nv12 = MEDIASUBTYPE_NV12;
    const struct {
        DWORD layouts, order;
        std::vector<GUID> offered;
    } cases[] = {
        {MJPGDEC_LAYOUT_ALL, MJPGDEC_ORDER_RGB_FIRST, {rgb24, nv12, yuy2, rgb32}},
        {MJPGDEC_LAYOUT_ALL, MJPGDEC_ORDER_YUV_FIRST, {nv12, yuy2, rgb24, rgb32}},
        {MJPGDEC_LAYOUT_RGB32 | MJPGDEC_LAYOUT_YUY2, MJPGDEC_ORDER_RGB_FIRST, {yuy2, rgb32}},
        {MJPGDEC_LAYOUT_RGB24 | MJPGDEC_LAYOUT_NV12, MJPGDEC_ORDER_YUV_FIRST, {nv12, rgb24}},
        {MJPGDEC_LAYOUT_RGB32, MJPGDEC_ORDER_YUV_FIRST, {rgb32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "layouts " << c.layouts << ", order " << c.order);
        Make(MjpgType(64, 48));
        IMjpgdecSettings* settings = SettingsOf(m_filter);
        ASSERT_EQ(settings->SetOutputLayouts(c.layouts), S_OK);
        ASSERT_EQ(settings->SetOutputOrder(c.order), S_OK);
        ASSERT_EQ(ConnectInput(), S_OK);
        std::vector<GUID> expected;
        for (const GUID& subtype : c.offered) expected.insert(expected.end(), {subtype, subtype});
        EXPECT_EQ(OfferedSubtypes(), expected);
        // Every type of a layout left out is refused, and a sink that takes only those stays apart.
        for (const GUID* subtype : {&rgb24, &rgb32, &yuy2, &nv12}) {
            const bool offered = std::find(c.offered.begin(), c.offered.end(), *subtype) != c.offered.end();
            m_sink->Pin()->m_accept = [subtype](const CMediaType& type) { return type.subtype == *subtype; };
            EXPECT_EQ(SUCCEEDED(ConnectOutput()), offered);
            OutputPin(m_filter)->Disconnect();
            m_sink->Pin()->Disconnect();
        }
        // Connected with the first offered; the other order and every layout wait for the next
        // connection.
        m_sink->Pin()->m_accept = [](const CMediaType&) { return true; };
        ASSERT_EQ(ConnectOutput(), S_OK);
        EXPECT_EQ(m_filter->m_pOutput->CurrentMediaType().subtype, c.offered[0]);
        ASSERT_EQ(settings->SetOutputLayouts(MJPGDEC_LAYOUT_ALL), S_OK);
        ASSERT_EQ(settings->SetOutputOrder(1 - c.order), S_OK);
        EXPECT_EQ(OfferedSubtypes(), expected);
        OutputPin(m_filter)->Disconnect();
        m_sink->Pin()->Disconnect();
        EXPECT_EQ(OfferedSubtypes().size(), 8u);
        EXPECT_EQ(OfferedSubtypes()[0], 1 - c.order == MJPGDEC_ORDER_YUV_FIRST ? nv12 : rgb24);
        settings->Release();
        StartAgain();
    }
}

// The range and matrix describe the YUV types (nominal range 0-255 or 16-235, matrix BT.709 or
// BT.601), leave the RGB types full-range BT.601, and the YUV frames are the decoder's in them.
TEST_F(Settings, RangeAndMatrixDescribeTheYuvTypesAndReachTheDecoder) {
    const struct {
        DWORD range, matrix;
        DWORD nominalRange, transferMatrix; // DXVA values in the extended format
    } cases[] = {
        {MJPGDEC_RANGE_LIMITED, MJPGDEC_MATRIX_BT601, 2, 2},
        {MJPGDEC_RANGE_FULL, MJPGDEC_MATRIX_BT601, 1, 2},
        {MJPGDEC_RANGE_LIMITED, MJPGDEC_MATRIX_BT709, 2, 1},
        {MJPGDEC_RANGE_FULL, MJPGDEC_MATRIX_BT709, 1, 1},
    };
    const std::vector<uint8_t> jpeg = PatternJpeg(64, 48);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "range " << c.range << ", matrix " << c.matrix);
        Start(64, 48, {{MJPGDEC_VALUE_RANGE, c.range}, {MJPGDEC_VALUE_MATRIX, c.matrix}},
              [](const CMediaType& type) {
                  return type.subtype == MEDIASUBTYPE_YUY2 && type.formattype == FORMAT_VideoInfo2;
              });
        for (int position = 0;; ++position) {
            CMediaType type;
            if (m_filter->GetMediaType(position, &type) != S_OK) break;
            if (type.formattype != FORMAT_VideoInfo2) continue;
            const bool yuv = type.subtype == MEDIASUBTYPE_YUY2 || type.subtype == MEDIASUBTYPE_NV12;
            const DWORD flags = VideoInfo2(type)->dwControlFlags;
            EXPECT_EQ((flags >> 12) & 0x7, yuv ? c.nominalRange : 1u) << position;
            EXPECT_EQ((flags >> 15) & 0x7, yuv ? c.transferMatrix : 2u) << position;
        }
        const DWORD connected = VideoInfo2(m_filter->m_pOutput->CurrentMediaType())->dwControlFlags;
        EXPECT_EQ((connected >> 12) & 0x7, c.nominalRange);
        EXPECT_EQ((connected >> 15) & 0x7, c.transferMatrix);

        // A change now waits for the next connection: neither the type nor the frames follow it.
        IMjpgdecSettings* settings = SettingsOf(m_filter);
        EXPECT_EQ(settings->SetVideoRange(1 - c.range), S_OK);
        EXPECT_EQ(settings->SetVideoMatrix(1 - c.matrix), S_OK);
        settings->Release();
        ASSERT_EQ(Send(jpeg), S_OK);
        ASSERT_EQ(Delivered().size(), 1u);
        std::vector<uint8_t> expected(LayoutBytes(JpegFormatYuy2, 64, 48));
        JpegDecoder* decoder = nullptr;
        ASSERT_EQ(JpegDecoderCreate(&decoder), 1);
        ASSERT_EQ(
            JpegDecoderSetVideoColour(decoder, static_cast<int32_t>(c.range), static_cast<int32_t>(c.matrix)),
            0);
        ASSERT_EQ(JpegDecodeFrame(static_cast<int32_t>(jpeg.size()), jpeg.data(), expected.data(), 64, 48,
                                  JpegFormatYuy2, decoder),
                  0);
        JpegDecoderDestroy(decoder);
        EXPECT_TRUE(Delivered()[0].bytes == expected);
        StartAgain();
    }
}

// ---- Damaged frames ------------------------------------------------------------------------

// A frame whose entropy-coded data ends halfway (then EOI), and one with a run of bytes in its
// middle turned into stuffed 0xFF bytes: a run of one bits no Huffman table has a code for.
std::vector<uint8_t> CutFrame(const EncodedJpeg& stream) {
    const size_t half = stream.mcuByte[stream.mcuByte.size() / 2];
    std::vector<uint8_t> cut(stream.bytes.begin(), stream.bytes.begin() + static_cast<ptrdiff_t>(half));
    cut.insert(cut.end(), {0xFF, 0xD9});
    return cut;
}
std::vector<uint8_t> FlippedFrame(const EncodedJpeg& stream) {
    std::vector<uint8_t> flipped = stream.bytes;
    const size_t at = stream.mcuByte[stream.mcuByte.size() / 2];
    for (size_t i = 0; i < 8; i += 2) {
        flipped[at + i] = 0xFF;
        flipped[at + i + 1] = 0x00;
    }
    return flipped;
}

// Whether the decoder reports the frame as concealed; the policies act on nothing else.
bool DecoderReportsDamage(const std::vector<uint8_t>& jpeg, int width, int height) {
    JpegDecoder* decoder = nullptr;
    if (JpegDecoderCreate(&decoder) != 1) return false;
    std::vector<uint8_t> frame(LayoutBytes(JpegFormatPackedBgr, width, height));
    JpegFrameReport report = {};
    const bool decoded = JpegDecodeFrame(static_cast<int32_t>(jpeg.size()), jpeg.data(), frame.data(), width,
                                         height, JpegFormatPackedBgr, decoder) == 0;
    JpegDecoderGetFrameReport(decoder, &report);
    JpegDecoderDestroy(decoder);
    return decoded && report.concealed != 0;
}

struct Counts {
    LONGLONG delivered, concealed, dropped, repeated;
};

// Each policy over a damaged first frame, good frames, a cut one and a flipped one: what is
// delivered (bytes, times, discontinuity) and the counts after every sample.
TEST_F(Settings, EachPolicyActsOnCutAndFlippedFramesBetweenGoodOnes) {
    const int w = 64, h = 48;
    const EncodedJpeg streams[] = {PatternStream(w, h, 0), PatternStream(w, h, 1), PatternStream(w, h, 2),
                                   PatternStream(w, h, 3), PatternStream(w, h, 4), PatternStream(w, h, 5)};
    // 0: cut (no good frame before it), 1: good, 2: cut, 3: good, 4: flipped, 5: good.
    const std::vector<uint8_t> samples[] = {CutFrame(streams[0]),     streams[1].bytes,
                                            CutFrame(streams[2]),     streams[3].bytes,
                                            FlippedFrame(streams[4]), streams[5].bytes};
    const bool damaged[] = {true, false, true, false, true, false};
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(DecoderReportsDamage(samples[i], w, h), damaged[i]) << "sample " << i;

    struct Expected {
        int picture; // the sample whose picture arrives, -1: nothing delivered
        bool discontinuity;
        Counts counts;
    };
    const struct {
        DWORD policy;
        Expected after[6];
    } cases[] = {
        {MJPGDEC_POLICY_CONCEAL,
         {{0, false, {1, 1, 0, 0}},
          {1, false, {2, 1, 0, 0}},
          {2, false, {3, 2, 0, 0}},
          {3, false, {4, 2, 0, 0}},
          {4, false, {5, 3, 0, 0}},
          {5, false, {6, 3, 0, 0}}}},
        {MJPGDEC_POLICY_DROP,
         {{-1, false, {0, 0, 1, 0}},
          {1, true, {1, 0, 1, 0}},
          {-1, false, {1, 0, 2, 0}},
          {3, true, {2, 0, 2, 0}},
          {-1, false, {2, 0, 3, 0}},
          {5, true, {3, 0, 3, 0}}}},
        // Nothing good to repeat yet: the first is dropped.
        {MJPGDEC_POLICY_REPEAT,
         {{-1, false, {0, 0, 1, 0}},
          {1, true, {1, 0, 1, 0}},
          {1, false, {2, 0, 1, 1}},
          {3, false, {3, 0, 1, 1}},
          {3, false, {4, 0, 1, 2}},
          {5, false, {5, 0, 1, 2}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "policy " << c.policy);
        Start(w, h, {{MJPGDEC_VALUE_POLICY, c.policy}}, [](const CMediaType& type) {
            return type.subtype == MEDIASUBTYPE_RGB24 && type.formattype == FORMAT_VideoInfo;
        });
        size_t delivered = 0;
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(testing::Message() << "after sample " << i);
            ASSERT_EQ(Send(samples[i], i), S_OK);
            const Expected& e = c.after[i];
            if (e.picture >= 0) {
                ASSERT_EQ(Delivered().size(), ++delivered);
                const auto& got = Delivered().back();
                // A repeat is the earlier frame's picture with this sample's times.
                EXPECT_TRUE(got.bytes == BottomUpFrame(samples[e.picture], w, h))
                    << "picture of " << e.picture;
                EXPECT_EQ(got.start, i * 1000);
                EXPECT_EQ(got.stop, i * 1000 + 999);
                EXPECT_EQ(got.discontinuity, e.discontinuity);
            } else {
                EXPECT_EQ(Delivered().size(), delivered);
            }
            const MjpgdecStatistics s = StatisticsOf(m_filter);
            EXPECT_EQ(s.framesReceived, i + 1);
            EXPECT_EQ(s.framesDelivered, e.counts.delivered);
            EXPECT_EQ(s.framesConcealed, e.counts.concealed);
            EXPECT_EQ(s.framesDropped, e.counts.dropped);
            EXPECT_EQ(s.framesRepeated, e.counts.repeated);
            EXPECT_EQ(s.framesRefused, 0);
        }
        StartAgain();
    }
}

// The policy applies from the next frame, and the copy of the last good frame is kept only
// under the repeat policy: a good frame decoded under another is not there to repeat later.
TEST_F(Settings, ThePolicyAppliesFromTheNextFrameAndOnlyRepeatKeepsACopy) {
    const int w = 64, h = 48;
    const std::vector<uint8_t> good = PatternJpeg(w, h, 1);
    const std::vector<uint8_t> cut = CutFrame(PatternStream(w, h, 2));
    ASSERT_TRUE(DecoderReportsDamage(cut, w, h));
    Start(w, h, {{MJPGDEC_VALUE_POLICY, MJPGDEC_POLICY_REPEAT}});
    IMjpgdecSettings* settings = SettingsOf(m_filter);
    ASSERT_EQ(Send(good, 0), S_OK);
    ASSERT_EQ(Send(cut, 1), S_OK); // repeated
    ASSERT_EQ(settings->SetDamagedFramePolicy(MJPGDEC_POLICY_CONCEAL), S_OK);
    ASSERT_EQ(Send(good, 2), S_OK);
    ASSERT_EQ(Send(cut, 3), S_OK); // concealed
    ASSERT_EQ(settings->SetDamagedFramePolicy(MJPGDEC_POLICY_REPEAT), S_OK);
    ASSERT_EQ(Send(cut, 4), S_OK); // nothing kept to repeat: dropped
    settings->Release();
    ASSERT_EQ(Delivered().size(), 4u);
    EXPECT_TRUE(Delivered()[1].bytes == Delivered()[0].bytes);
    EXPECT_TRUE(Delivered()[3].bytes == BottomUpFrame(cut, w, h));
    const MjpgdecStatistics s = StatisticsOf(m_filter);
    EXPECT_EQ(s.framesRepeated, 1);
    EXPECT_EQ(s.framesConcealed, 1);
    EXPECT_EQ(s.framesDropped, 1);
}

// ---- Statistics ----------------------------------------------------------------------------

// Refusals with their reason, decode times, the thread count following the setting from the next
// frame, the connected layout, a reset, and calls with a bad record.
TEST_F(Settings, StatisticsCountRefusalsTimesThreadsAndTheConnection) {
    const EncodedJpeg stream = PatternStream(64, 48);
    std::vector<uint8_t> badHeader = stream.bytes;
    badHeader[stream.at.at("sof.p")] = 9;
    Start(64, 48, {{MJPGDEC_VALUE_THREADS, 2}}, [](const CMediaType& type) {
        return type.subtype == MEDIASUBTYPE_NV12 && type.formattype == FORMAT_VideoInfo;
    });
    MjpgdecStatistics s = StatisticsOf(m_filter);
    EXPECT_EQ(s.size, sizeof(MjpgdecStatistics));
    EXPECT_EQ(s.framesReceived, 0);
    EXPECT_EQ(s.lastFailure, S_OK);
    EXPECT_EQ(s.connectedSubtype, MEDIASUBTYPE_NV12);
    const DWORD two = static_cast<DWORD>(MjpgDecThreadCount(MjpgDecProcessorCount(), 2));
    EXPECT_EQ(s.threadsInUse, two);

    const struct {
        std::vector<uint8_t> bytes;
        HRESULT lastFailure;
    } refused[] = {
        {{}, VFW_E_INVALID_FILE_FORMAT},                 // nothing in it
        {{0xFF, 0xD8, 0xFF}, VFW_E_INVALID_FILE_FORMAT}, // no frame header
        {PatternJpeg(48, 48), VFW_E_TYPE_NOT_ACCEPTED},  // another size
        {badHeader, E_FAIL},                             // the decoder refuses it
    };
    LONGLONG count = 0;
    for (const auto& r : refused) {
        ASSERT_EQ(Send(r.bytes), S_OK);
        s = StatisticsOf(m_filter);
        EXPECT_EQ(s.framesRefused, ++count);
        EXPECT_EQ(s.lastFailure, r.lastFailure) << count;
    }
    EXPECT_EQ(s.framesDelivered, 0);
    EXPECT_EQ(s.meanDecodeMicroseconds, 0u) << "refused frames are not timed";

    IMjpgdecSettings* settings = SettingsOf(m_filter);
    ASSERT_EQ(settings->SetThreads(1), S_OK);
    settings->Release();
    EXPECT_EQ(StatisticsOf(m_filter).threadsInUse, two) << "before the next frame";
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Send(stream.bytes, i), S_OK);
    s = StatisticsOf(m_filter);
    EXPECT_EQ(s.framesReceived, 7);
    EXPECT_EQ(s.framesDelivered, 3);
    EXPECT_EQ(s.framesRefused, 4);
    EXPECT_EQ(s.threadsInUse, 1u);
    EXPECT_LE(s.meanDecodeMicroseconds, s.worstDecodeMicroseconds);

    IMjpgdecStatistics* statistics = nullptr;
    ASSERT_EQ(m_filter->QueryInterface(IID_IMjpgdecStatistics, reinterpret_cast<void**>(&statistics)), S_OK);
    EXPECT_EQ(statistics->GetStatistics(nullptr), E_POINTER);
    MjpgdecStatistics small = {};
    small.size = sizeof(small) - 1;
    EXPECT_EQ(statistics->GetStatistics(&small), E_INVALIDARG);
    EXPECT_EQ(statistics->ResetStatistics(), S_OK);
    statistics->Release();
    s = StatisticsOf(m_filter);
    EXPECT_EQ(s.framesReceived, 0);
    EXPECT_EQ(s.framesDelivered, 0);
    EXPECT_EQ(s.framesRefused, 0);
    EXPECT_EQ(s.lastFailure, S_OK);
    EXPECT_EQ(s.worstDecodeMicroseconds, 0u);
    EXPECT_EQ(s.threadsInUse, 1u) << "what the filter is now stays";
    EXPECT_EQ(s.connectedSubtype, MEDIASUBTYPE_NV12);

    ASSERT_EQ(m_filter->Stop(), S_OK);
    ASSERT_EQ(m_sink->Stop(), S_OK);
    EXPECT_EQ(StatisticsOf(m_filter).threadsInUse, 0u);
    OutputPin(m_filter)->Disconnect();
    m_sink->Pin()->Disconnect();
    EXPECT_EQ(StatisticsOf(m_filter).connectedSubtype, GUID_NULL);
}

} // namespace
