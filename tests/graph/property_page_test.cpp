// The filter's property page as a property frame drives it: made by its class identifier from the
// registered module, given an object of the test's own that keeps settings and statistics in
// memory, activated on a window of the test (on a private X display), its controls set and read
// back as a user would, applied, and released.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <ocidl.h>
#include <olectl.h>
#include <uuids.h>

#include <cstdio>
#include <string>

#include "filter/property_page_ids.h"
#include "include/mjpgdec_settings.h"
#include "tests/graph/graph_support.h"

namespace {

// The values an object of ours answers, and what the page wrote to it.
struct StubValues {
    // Zero is what the stub starts with; the tests give 5, 8, 12 and 64 as explicit counts, so a
    // count that was really written differs from this default.
    DWORD threads = 0;
    DWORD layouts = MJPGDEC_LAYOUT_ALL;
    DWORD order = MJPGDEC_ORDER_RGB_FIRST;
    DWORD policy = MJPGDEC_POLICY_CONCEAL;
    DWORD range = MJPGDEC_RANGE_LIMITED;
    DWORD matrix = MJPGDEC_MATRIX_BT601;
    DWORD scale = 1;
};

// Settings and statistics in memory, with the checks the filter's Set calls make.
class StubFilter : public IMjpgdecSettings, public IMjpgdecStatistics {
  public:
    // Public so that a test can preset what the page will read and look at what Apply wrote
    // without going through the interface.
    StubValues values;
    MjpgdecStatistics statistics = {};
    // Counts the Set calls that were refused as well as those that stored a value, so zero means
    // the page did not even try to write.
    int setCalls = 0;
    int resetCalls = 0;
    // A cap the object refuses to go beyond, as an object with fewer threads to give might.
    DWORD refuseThreadsAbove = 64;

    LONG References() const { return m_cRef; }
    // Both interfaces derive from IUnknown, so a direct conversion would be ambiguous. Going
    // through IMjpgdecSettings gives the same pointer that QueryInterface answers for
    // IID_IUnknown, which keeps the object's COM identity single.
    IUnknown* Unknown() { return static_cast<IMjpgdecSettings*>(this); }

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
        // Reached only when an interface was handed out. The refusal above returns earlier, so a
        // failed query leaves the count unchanged and the reference checks stay exact.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    // Lives on the test's stack: the count only shows what the page still holds.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_cRef)); }

    HRESULT STDMETHODCALLTYPE GetThreads(DWORD* v) override { return Get(values.threads, v); }
    HRESULT STDMETHODCALLTYPE SetThreads(DWORD v) override {
        return Set(v <= refuseThreadsAbove, values.threads, v);
    }
    HRESULT STDMETHODCALLTYPE GetOutputLayouts(DWORD* v) override { return Get(values.layouts, v); }
    HRESULT STDMETHODCALLTYPE SetOutputLayouts(DWORD v) override {
        // At least one layout must be set and no bit outside MJPGDEC_LAYOUT_ALL may be. Masking
        // with the complement leaves just the foreign bits, so any nonzero remainder is a refusal.
        return Set(v != 0 && (v & ~DWORD{MJPGDEC_LAYOUT_ALL}) == 0, values.layouts, v);
    }
    HRESULT STDMETHODCALLTYPE GetOutputOrder(DWORD* v) override { return Get(values.order, v); }
    HRESULT STDMETHODCALLTYPE SetOutputOrder(DWORD v) override { return Set(v <= 1, values.order, v); }
    HRESULT STDMETHODCALLTYPE GetDamagedFramePolicy(DWORD* v) override { return Get(values.policy, v); }
    HRESULT STDMETHODCALLTYPE SetDamagedFramePolicy(DWORD v) override {
        return Set(v <= 2, values.policy, v);
    }
    HRESULT STDMETHODCALLTYPE GetVideoRange(DWORD* v) override { return Get(values.range, v); }
    HRESULT STDMETHODCALLTYPE SetVideoRange(DWORD v) override { return Set(v <= 1, values.range, v); }
    HRESULT STDMETHODCALLTYPE GetVideoMatrix(DWORD* v) override { return Get(values.matrix, v); }
    HRESULT STDMETHODCALLTYPE SetVideoMatrix(DWORD v) override { return Set(v <= 1, values.matrix, v); }
    HRESULT STDMETHODCALLTYPE GetScale(DWORD* v) override { return Get(values.scale, v); }
    // One is the single scale accepted, which is why the page's scale combo is expected to hold
    // exactly one item.
    HRESULT STDMETHODCALLTYPE SetScale(DWORD v) override { return Set(v == 1, values.scale, v); }

    HRESULT STDMETHODCALLTYPE GetStatistics(MjpgdecStatistics* out) override {
        // The caller states the size of its structure before the call. A page that left it unset,
        // or was built with another layout of the structure, gets E_INVALIDARG instead of counts.
        if (!out || out->size != sizeof(MjpgdecStatistics)) return E_INVALIDARG;
        *out = statistics;
        // The copy has just overwritten the caller's size with whatever the stored statistics
        // carry, which is zero after a reset, so it is put back here.
        out->size = sizeof(MjpgdecStatistics);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ResetStatistics() override {
        ++resetCalls;
        // Clears the last failure and the connected subtype along with the counts, so a page that
        // reads again after a reset should show a received count of 0 and no failure.
        statistics = {};
        return S_OK;
    }

  private:
    static HRESULT Get(DWORD value, DWORD* out) {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }
    HRESULT Set(bool valid, DWORD& field, DWORD value) {
        // Counted before the validity check, and the field is left untouched on refusal, so a test
        // can tell a rejected write from one that never came.
        ++setCalls;
        if (!valid) return E_INVALIDARG;
        field = value;
        return S_OK;
    }
    // Starts at one for the test's own hold. A reading of 1 therefore means the page holds
    // nothing, and anything above it is a reference of the page.
    LONG m_cRef = 1;
};

// An object with neither interface.
class PlainObject : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Answers IUnknown and nothing else, so the page's query for the settings fails and it has
        // to decide what to do with such an object.
        if (riid != IID_IUnknown) return E_NOINTERFACE;
        *ppv = this;
        return S_OK;
    }
    // Fixed numbers, since the object lives on the test's stack and no test looks at its count.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// The frame's side: what the page reported.
class StubSite : public IPropertyPageSite {
  public:
    DWORD statusFlags = 0;
    // Like the filter stub's count, this is 1 when only the test holds the site.
    LONG References() const { return m_cRef; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IPropertyPageSite) return E_NOINTERFACE;
        *ppv = static_cast<IPropertyPageSite*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_cRef)); }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
        // Flags gather over all calls and are not cleared, so a test sees that the page reported
        // itself dirty at some point, even if a later call carried other flags.
        statusFlags |= flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) override {
        if (!locale) return E_POINTER;
        *locale = LOCALE_USER_DEFAULT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) override {
        if (container) *container = nullptr;
        return E_NOTIMPL;
    }
    // S_FALSE tells the page that the frame did not handle the keystroke.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

  private:
    LONG m_cRef = 1;
};

// Must equal the class identifier the module registers for the page. The registration test spells
// out the same value, so a change has to be made in both places.
const CLSID kClsidPropertyPage = {
    0x8bacddfb, 0x1dae, 0x43b9, {0x8d, 0xd0, 0x25, 0x93, 0x6a, 0xaa, 0x3b, 0x03}};

void PumpMessages() {
    MSG msg;
    // Takes what is queued and returns as soon as the queue is empty, without waiting. Timer
    // messages come through here too, so the page's timer runs only while a test pumps.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

std::wstring ControlText(HWND dialog, int id) {
    // Starts as an empty string, so a control that does not exist reads as empty text. Longer text
    // is cut to 127 characters and the terminator.
    wchar_t text[128] = L"";
    GetDlgItemTextW(dialog, id, text, 128);
    return text;
}

// The value of the combo's selected item; -1 with none selected.
LONG_PTR ComboSelection(HWND dialog, int id) {
    // The position in the list is turned into the item's data, so the tests compare setting values
    // and do not depend on the order in which the page fills its combos.
    LRESULT index = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
    if (index < 0) return -1;
    return SendDlgItemMessageW(dialog, id, CB_GETITEMDATA, index, 0);
}

// Chooses the combo's item of value as a user does: the selection, then the notification the
// combo sends its dialog.
void ChooseComboValue(HWND dialog, int id, DWORD value) {
    HWND combo = GetDlgItem(dialog, id);
    LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        if (static_cast<DWORD>(SendMessageW(combo, CB_GETITEMDATA, i, 0)) != value) continue;
        // CB_SETCURSEL changes the selection silently: a combo sends CBN_SELCHANGE for a user's
        // choice but not for this message. Without the WM_COMMAND that follows, the page would not
        // learn of the edit.
        SendMessageW(combo, CB_SETCURSEL, i, 0);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
        return;
    }
    // Reached when no item carries the value. The failure is recorded but the test goes on, with
    // the combo as it was.
    ADD_FAILURE() << "combo " << id << " has no item of value " << value;
}

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// Module and window are shared by the suite, while each test gets a page of its own from SetUp.
// TearDown takes that page through deactivation, release of its objects, release of its site and
// its final release, and then checks that the shared window is empty again for the next test.
class PropertyPage : public testing::Test {
  protected:
    // The module registered and the frame's window made once for the suite: under Wine the
    // mapper's part of registering and the end of a top-level window take seconds each.
    static void SetUpTestSuite() {
        // A failure here is not reported at once. The handle stays null and SetUp then fails each
        // test with a message that says what is missing.
        s_module = LoadAndRegisterFilter();
        s_parent = CreateWindowExW(0, WC_STATICW, L"property page test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                   0, 640, 640, nullptr, nullptr, nullptr, nullptr);
    }
    static void TearDownTestSuite() {
        // Undone in the reverse order of SetUpTestSuite: the window goes while the module is still
        // loaded.
        if (s_parent) DestroyWindow(s_parent);
        s_parent = nullptr;
        if (s_module) FreeLibrary(s_module);
        s_module = nullptr;
    }

    void SetUp() override {
        m_module = s_module;
        ASSERT_NE(m_module, nullptr) << "cannot load and register " << MJPGDEC_FILTER_MODULE;
        m_parent = s_parent;
        ASSERT_NE(m_parent, nullptr) << "no window: is there no display (DISPLAY)?";
        // The class is found through the registry, so this works only after the suite has
        // registered the module. The page comes back with one reference, which the fixture owns.
        ASSERT_EQ(CoCreateInstance(kClsidPropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                   reinterpret_cast<void**>(&m_page)),
                  S_OK);
    }
    void TearDown() override {
        // Null when SetUp stopped early, since googletest calls TearDown after a failed SetUp as
        // well, or when the test has released the page itself.
        if (m_page) {
            // A page that is not active answers Deactivate with E_UNEXPECTED, so a test that
            // deactivates the page must also set m_dialog to null.
            if (m_dialog) m_page->Deactivate();
            m_page->SetObjects(0, nullptr);
            m_page->SetPageSite(nullptr);
            // The last reference must go here. A higher count would mean that something still
            // holds the page, and the module would stay in use for the tests that follow.
            EXPECT_EQ(m_page->Release(), 0u);
        }
        // Each test's page leaves the window as it found it.
        if (m_parent) {
            // Activate takes the parent's first child for the page's dialog, so a dialog left
            // behind could be mistaken for the next test's page.
            EXPECT_EQ(GetWindow(m_parent, GW_CHILD), nullptr);
        }
    }

    // The page over objects, shown on the parent at its own size; its dialog.
    HWND Activate(IUnknown* object) {
        // The array only has to last for the call; the page takes its own references, which the
        // last tests check through the stub's count.
        IUnknown* objects[] = {object};
        EXPECT_EQ(m_page->SetObjects(1, objects), S_OK);
        PROPPAGEINFO info = {};
        EXPECT_EQ(m_page->GetPageInfo(&info), S_OK);
        // GetPageInfo hands the title over as task memory that the caller frees. The size is held
        // in the structure by value and stays usable afterwards.
        CoTaskMemFree(info.pszTitle);
        // Offset by 8 on both axes while keeping the page's size: a width of 390 gives left 8 and
        // right 398.
        RECT rect = {8, 8, 8 + info.size.cx, 8 + info.size.cy};
        EXPECT_EQ(m_page->Activate(m_parent, &rect, TRUE), S_OK);
        EXPECT_EQ(m_page->Show(SW_SHOW), S_OK);
        PumpMessages();
        // The page does not return its window through IPropertyPage, so it is found as the
        // parent's child. This relies on the parent having no other children.
        m_dialog = GetWindow(m_parent, GW_CHILD);
        return m_dialog;
    }

    // The page's objects outlive it: TearDown releases the page first.
    StubFilter stub;
    StubFilter second;
    StubSite site;
    static inline HMODULE s_module = nullptr;
    static inline HWND s_parent = nullptr;
    HMODULE m_module = nullptr;
    HWND m_parent = nullptr;
    // Not null exactly while the fixture takes the page to be active; TearDown decides by it
    // whether to deactivate.
    HWND m_dialog = nullptr;
    IPropertyPage* m_page = nullptr;
};

TEST_F(PropertyPage, TakesItsTitleAndSizeFromTheDialog) {
    PROPPAGEINFO info = {};
    // Asked before any object is set or any window exists, as a frame needs the size to lay out
    // its tabs.
    ASSERT_EQ(m_page->GetPageInfo(&info), S_OK);
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_STREQ(info.pszTitle, L"MJPG Decoder");
    CoTaskMemFree(info.pszTitle);
    // A template of 260 x 292 dialog units is wider than 260 pixels at any font of 8 points.
    EXPECT_GT(info.size.cx, 260);
    // The template's 292 units of height exceed its 260 of width, and vertical units are not
    // smaller in pixels. With base units of 6 by 13 pixels it would be 260 * 6 / 4 = 390 wide and
    // 292 * 13 / 8, about 474, high.
    EXPECT_GT(info.size.cy, info.size.cx);

    HWND dialog = Activate(stub.Unknown());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(GetParent(dialog), m_parent);
    EXPECT_TRUE(IsWindowVisible(dialog));
    RECT client = {};
    GetClientRect(dialog, &client);
    // A client rectangle starts at 0,0, so right and bottom are its width and height. Matching the
    // reported size also shows that no border takes room from the controls.
    EXPECT_EQ(client.right, info.size.cx);
    EXPECT_EQ(client.bottom, info.size.cy);
}

TEST_F(PropertyPage, ShowsTheObjectsSettingsInItsControls) {
    // Given in the order of the members of StubValues. Apart from the scale, which has one
    // possible value, each differs from its default, so a control that was not loaded from the
    // object shows up as a mismatch.
    stub.values = {12,
                   MJPGDEC_LAYOUT_RGB24 | MJPGDEC_LAYOUT_NV12,
                   MJPGDEC_ORDER_YUV_FIRST,
                   MJPGDEC_POLICY_REPEAT,
                   MJPGDEC_RANGE_FULL,
                   MJPGDEC_MATRIX_BT709,
                   1};
    HWND dialog = Activate(stub.Unknown());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ControlText(dialog, IDC_THREADS_EDIT), L"12");
    // The spin control keeps a position of its own, so it is checked beside the text. If the two
    // disagreed, the first click on an arrow would jump from the wrong number.
    EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_THREADS_SPIN, UDM_GETPOS32, 0, 0), 12);
    EXPECT_TRUE(Checked(dialog, IDC_LAYOUT_RGB24));
    EXPECT_FALSE(Checked(dialog, IDC_LAYOUT_RGB32));
    EXPECT_FALSE(Checked(dialog, IDC_LAYOUT_YUY2));
    EXPECT_TRUE(Checked(dialog, IDC_LAYOUT_NV12));
    EXPECT_EQ(ComboSelection(dialog, IDC_ORDER_COMBO), MJPGDEC_ORDER_YUV_FIRST);
    EXPECT_EQ(ComboSelection(dialog, IDC_POLICY_COMBO), MJPGDEC_POLICY_REPEAT);
    EXPECT_EQ(ComboSelection(dialog, IDC_RANGE_COMBO), MJPGDEC_RANGE_FULL);
    EXPECT_EQ(ComboSelection(dialog, IDC_MATRIX_COMBO), MJPGDEC_MATRIX_BT709);
    EXPECT_EQ(ComboSelection(dialog, IDC_SCALE_COMBO), 1);
    EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_SCALE_COMBO, CB_GETCOUNT, 0, 0), 1);
    // Showing what the object holds is no edit.
    EXPECT_EQ(m_page->IsPageDirty(), S_FALSE);
    // Refused calls would count too, so filling the controls must not write anything back, not
    // even a value the object turns down.
    EXPECT_EQ(stub.setCalls, 0);
}

TEST_F(PropertyPage, EditedControlsMakeThePageDirtyAndApplyWritesThemToTheObject) {
    ASSERT_EQ(m_page->SetPageSite(&site), S_OK);
    HWND dialog = Activate(stub.Unknown());
    ASSERT_NE(dialog, nullptr);

    // A single-line edit control sends EN_CHANGE for text set by a program just as for typed text.
    // It arrives during this call, so the dirty state can be checked without pumping messages.
    SetDlgItemTextW(dialog, IDC_THREADS_EDIT, L"5");
    EXPECT_EQ(m_page->IsPageDirty(), S_OK);
    EXPECT_NE(site.statusFlags & PROPPAGESTATUS_DIRTY, 0u);
    // Nothing reaches the object before Apply.
    EXPECT_EQ(stub.values.threads, 0u);

    // A click toggles the box. The stub starts with all layouts set, so clearing RGB32 and YUY2
    // leaves RGB24 and NV12, which is the mask expected after Apply.
    SendDlgItemMessageW(dialog, IDC_LAYOUT_RGB32, BM_CLICK, 0, 0);
    SendDlgItemMessageW(dialog, IDC_LAYOUT_YUY2, BM_CLICK, 0, 0);
    ChooseComboValue(dialog, IDC_ORDER_COMBO, MJPGDEC_ORDER_YUV_FIRST);
    ChooseComboValue(dialog, IDC_POLICY_COMBO, MJPGDEC_POLICY_DROP);
    ChooseComboValue(dialog, IDC_RANGE_COMBO, MJPGDEC_RANGE_FULL);
    ChooseComboValue(dialog, IDC_MATRIX_COMBO, MJPGDEC_MATRIX_BT709);
    ASSERT_EQ(m_page->Apply(), S_OK);

    EXPECT_EQ(stub.values.threads, 5u);
    EXPECT_EQ(stub.values.layouts, DWORD{MJPGDEC_LAYOUT_RGB24 | MJPGDEC_LAYOUT_NV12});
    EXPECT_EQ(stub.values.order, DWORD{MJPGDEC_ORDER_YUV_FIRST});
    EXPECT_EQ(stub.values.policy, DWORD{MJPGDEC_POLICY_DROP});
    EXPECT_EQ(stub.values.range, DWORD{MJPGDEC_RANGE_FULL});
    EXPECT_EQ(stub.values.matrix, DWORD{MJPGDEC_MATRIX_BT709});
    EXPECT_EQ(stub.values.scale, 1u);
    // A successful Apply makes the shown values the stored ones, so the page is no longer dirty.
    EXPECT_EQ(m_page->IsPageDirty(), S_FALSE);

    // A second Apply with nothing edited writes nothing.
    const int calls = stub.setCalls;
    EXPECT_EQ(m_page->Apply(), S_OK);
    // The total is compared with the one after the first Apply, so even rewriting the same values
    // would be noticed.
    EXPECT_EQ(stub.setCalls, calls);
}

TEST_F(PropertyPage, EditsSurviveDeactivationUntilApplied) {
    HWND dialog = Activate(stub.Unknown());
    ASSERT_NE(dialog, nullptr);
    ChooseComboValue(dialog, IDC_POLICY_COMBO, MJPGDEC_POLICY_REPEAT);
    // Deactivation destroys the dialog and its controls, so from here on the edit can only live in
    // the page object. The stub still holds its default policy.
    ASSERT_EQ(m_page->Deactivate(), S_OK);
    m_dialog = nullptr;
    EXPECT_FALSE(IsWindow(dialog));

    // Another tab was shown meanwhile; back on this one the edit is still there.
    RECT rect = {0, 0, 400, 400};
    // No SetObjects comes in between. Giving the page its objects anew would be a different case
    // from a frame that merely switches tabs.
    ASSERT_EQ(m_page->Activate(m_parent, &rect, TRUE), S_OK);
    m_dialog = GetWindow(m_parent, GW_CHILD);
    ASSERT_NE(m_dialog, nullptr);
    EXPECT_EQ(ComboSelection(m_dialog, IDC_POLICY_COMBO), MJPGDEC_POLICY_REPEAT);
    EXPECT_EQ(m_page->IsPageDirty(), S_OK);
    ASSERT_EQ(m_page->Apply(), S_OK);
    EXPECT_EQ(stub.values.policy, DWORD{MJPGDEC_POLICY_REPEAT});
}

TEST_F(PropertyPage, KeepsItsValuesWithinWhatTheSettingsTake) {
    // With a single layout set, one click is enough to try to clear the last one.
    stub.values.layouts = MJPGDEC_LAYOUT_YUY2;
    HWND dialog = Activate(stub.Unknown());
    ASSERT_NE(dialog, nullptr);

    // The last layout cannot be cleared: the output would have none to offer.
    SendDlgItemMessageW(dialog, IDC_LAYOUT_YUY2, BM_CLICK, 0, 0);
    // The click would have cleared the box, so the page has to set it again. As the setting ends
    // up unchanged, this must not count as an edit either.
    EXPECT_TRUE(Checked(dialog, IDC_LAYOUT_YUY2));
    EXPECT_EQ(m_page->IsPageDirty(), S_FALSE);

    // A thread count beyond 64 becomes 64.
    SetDlgItemTextW(dialog, IDC_THREADS_EDIT, L"99");
    // The text is corrected while the change is being handled, before Apply. The object then gets
    // 64, which the stub's default cap still accepts.
    EXPECT_EQ(ControlText(dialog, IDC_THREADS_EDIT), L"64");
    ASSERT_EQ(m_page->Apply(), S_OK);
    EXPECT_EQ(stub.values.threads, 64u);
    EXPECT_EQ(stub.values.layouts, DWORD{MJPGDEC_LAYOUT_YUY2});
}

TEST_F(PropertyPage, AValueTheObjectRefusesLeavesThePageDirtyWithTheRefusal) {
    // Lower than the page's own limit of 64, so that 9 passes the page's correction and is refused
    // by the object: 9 <= 8 is false and SetThreads returns E_INVALIDARG.
    stub.refuseThreadsAbove = 8;
    HWND dialog = Activate(stub.Unknown());
    ASSERT_NE(dialog, nullptr);
    SetDlgItemTextW(dialog, IDC_THREADS_EDIT, L"9");
    EXPECT_EQ(m_page->Apply(), E_INVALIDARG);
    // The page must stay dirty after a refusal, otherwise a frame would drop the edit and a
    // further Apply would write nothing.
    EXPECT_EQ(m_page->IsPageDirty(), S_OK);

    // Exactly at the cap, so it is accepted, and the same page recovers without being activated
    // again.
    SetDlgItemTextW(dialog, IDC_THREADS_EDIT, L"8");
    EXPECT_EQ(m_page->Apply(), S_OK);
    EXPECT_EQ(stub.values.threads, 8u);
    EXPECT_EQ(m_page->IsPageDirty(), S_FALSE);
}

TEST_F(PropertyPage, AppliesToEveryObjectGivenAndRefusesObjectsWithoutTheSettings) {
    PlainObject plain;
    IUnknown* none[] = {&plain};
    // With no usable object in the array the call as a whole fails.
    EXPECT_EQ(m_page->SetObjects(1, none), E_NOINTERFACE);
    // A count above zero with no array is an error, while zero objects with a null array is the
    // regular way to let go of them.
    EXPECT_EQ(m_page->SetObjects(1, nullptr), E_POINTER);

    StubFilter& first = stub;
    // The second object keeps its default matrix, BT601, so the combo shows which of the two
    // objects the page read.
    first.values.matrix = MJPGDEC_MATRIX_BT709;
    // The plain object stands in the middle, so the page has to skip it and still reach the one
    // behind it. One object with the settings is enough for success.
    IUnknown* objects[] = {first.Unknown(), &plain, second.Unknown()};
    ASSERT_EQ(m_page->SetObjects(3, objects), S_OK);
    RECT rect = {0, 0, 400, 400};
    ASSERT_EQ(m_page->Activate(m_parent, &rect, TRUE), S_OK);
    m_dialog = GetWindow(m_parent, GW_CHILD);
    ASSERT_NE(m_dialog, nullptr);
    // The first object is the one shown.
    EXPECT_EQ(ComboSelection(m_dialog, IDC_MATRIX_COMBO), MJPGDEC_MATRIX_BT709);
    ChooseComboValue(m_dialog, IDC_RANGE_COMBO, MJPGDEC_RANGE_FULL);
    ASSERT_EQ(m_page->Apply(), S_OK);
    EXPECT_EQ(first.values.range, DWORD{MJPGDEC_RANGE_FULL});
    EXPECT_EQ(second.values.range, DWORD{MJPGDEC_RANGE_FULL});
    // The matrix was never edited, yet the second object takes over the first one's. Apply writes
    // the values the page shows, not just the control that changed.
    EXPECT_EQ(second.values.matrix, DWORD{MJPGDEC_MATRIX_BT709});
}

TEST_F(PropertyPage, ShowsTheStatisticsAndRefreshesThemWhileActive) {
    // The nonzero counts all differ, so two labels that were mixed up would not pass. The dropped
    // and repeated counts are left at zero and must appear as 0, not as empty text.
    stub.statistics.framesReceived = 120;
    stub.statistics.framesDelivered = 118;
    stub.statistics.framesConcealed = 1;
    stub.statistics.framesRefused = 2;
    // The cast is needed because the constant does not fit a signed 32-bit HRESULT. The page must
    // show it as eight hexadecimal digits, not as a negative number.
    stub.statistics.lastFailure = static_cast<HRESULT>(0x80040200);
    stub.statistics.meanDecodeMicroseconds = 2150;
    stub.statistics.worstDecodeMicroseconds = 4800;
    stub.statistics.threadsInUse = 4;
    stub.statistics.connectedSubtype = MEDIASUBTYPE_NV12;
    HWND dialog = Activate(stub.Unknown());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ControlText(dialog, IDC_STAT_RECEIVED), L"120");
    EXPECT_EQ(ControlText(dialog, IDC_STAT_DELIVERED), L"118");
    EXPECT_EQ(ControlText(dialog, IDC_STAT_CONCEALED), L"1");
    EXPECT_EQ(ControlText(dialog, IDC_STAT_DROPPED), L"0");
    EXPECT_EQ(ControlText(dialog, IDC_STAT_REPEATED), L"0");
    EXPECT_EQ(ControlText(dialog, IDC_STAT_REFUSED), L"2");
    EXPECT_EQ(ControlText(dialog, IDC_STAT_LAST_FAILURE), L"0x80040200");
    // The mean comes first and the worst time second, both in microseconds.
    EXPECT_EQ(ControlText(dialog, IDC_STAT_DECODE_TIME), L"2150 / 4800 \u00b5s");
    EXPECT_EQ(ControlText(dialog, IDC_STAT_THREADS), L"4");
    EXPECT_EQ(ControlText(dialog, IDC_STAT_SUBTYPE), L"NV12");

    // The graph runs on: the page's timer brings the new counts (within a few refreshes).
    stub.statistics.framesReceived = 9000000000LL;
    stub.statistics.connectedSubtype = GUID_NULL;
    const DWORD deadline = GetTickCount() + 10000;
    while (ControlText(dialog, IDC_STAT_RECEIVED) != L"9000000000" && GetTickCount() < deadline) {
        // Sleeps until a message arrives or 50 milliseconds have passed, so the loop neither spins
        // nor misses the deadline. The pump after it is what delivers the page's timer message.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        PumpMessages();
    }
    EXPECT_EQ(ControlText(dialog, IDC_STAT_RECEIVED), L"9000000000");
    EXPECT_EQ(ControlText(dialog, IDC_STAT_SUBTYPE), L"not connected");

    // Reset asks the object and shows its counts again.
    SendDlgItemMessageW(dialog, IDC_STAT_RESET, BM_CLICK, 0, 0);
    EXPECT_EQ(stub.resetCalls, 1);
    EXPECT_EQ(ControlText(dialog, IDC_STAT_RECEIVED), L"0");
    EXPECT_EQ(ControlText(dialog, IDC_STAT_LAST_FAILURE), L"none");
}

TEST_F(PropertyPage, ReleasesTheObjectsAndTheSiteAndThenLetsTheModuleGo) {
    ASSERT_EQ(m_page->SetPageSite(&site), S_OK);
    // Compared with "more than one" because a page is free to hold several references; that it
    // gives all of them back is checked exactly further down.
    EXPECT_GT(site.References(), 1);
    HWND dialog = Activate(stub.Unknown());
    ASSERT_NE(dialog, nullptr);
    EXPECT_GT(stub.References(), 1);
    // The module counts the page among its live objects.
    auto canUnloadNow = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "DllCanUnloadNow")));
    ASSERT_NE(canUnloadNow, nullptr);
    // S_FALSE means that the module is still in use, here by the page.
    EXPECT_EQ(canUnloadNow(), S_FALSE);

    ASSERT_EQ(m_page->Deactivate(), S_OK);
    m_dialog = nullptr;
    EXPECT_FALSE(IsWindow(dialog));
    // A second call must be refused and not treated as success, as the window is already gone.
    EXPECT_EQ(m_page->Deactivate(), E_UNEXPECTED);
    ASSERT_EQ(m_page->SetObjects(0, nullptr), S_OK);
    // Back to the test's own reference, so the page has released the settings and the statistics
    // alike.
    EXPECT_EQ(stub.References(), 1);
    ASSERT_EQ(m_page->SetPageSite(nullptr), S_OK);
    EXPECT_EQ(site.References(), 1);

    EXPECT_EQ(m_page->Release(), 0u);
    // Tells TearDown that there is no page left to release.
    m_page = nullptr;
    // The page was the module's last live object, so an object leaked by an earlier test in this
    // process would also make this fail.
    EXPECT_EQ(canUnloadNow(), S_OK);
}

// The page over the filter itself, as a player's "properties" button shows it: it shows the
// filter's settings (a private registry root holds them, so no other test of the prefix sees the
// change), Apply reaches the filter and its stored value, and the statistics are the filter's.
TEST_F(PropertyPage, DrivesTheFilterItself) {
    wchar_t path[64];
    // The process identifier in the name keeps test processes that run at the same time out of
    // each other's settings.
    std::swprintf(path, sizeof(path) / sizeof(path[0]), L"Software\\mjpgdec-tests\\page-%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    HKEY root = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr),
              ERROR_SUCCESS);
    // From here on this process, the filter included, finds the new key in place of
    // HKEY_CURRENT_USER. It has to happen before the filter is created, so that the filter starts
    // from an empty root and shows its defaults.
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root), ERROR_SUCCESS);
    CLSID filterClass = {};
    ASSERT_EQ(CLSIDFromString(L"{5D01367D-A46F-404B-A1E5-0227A6F37208}", &filterClass), S_OK);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(filterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    IMjpgdecSettings* settings = nullptr;
    // A way to the filter's settings that does not pass through the page, used to confirm what
    // Apply did.
    ASSERT_EQ(filter->QueryInterface(IID_IMjpgdecSettings, reinterpret_cast<void**>(&settings)), S_OK);

    ASSERT_EQ(m_page->SetPageSite(&site), S_OK);
    HWND dialog = Activate(filter);
    ASSERT_NE(dialog, nullptr);
    // Nothing is stored under the private root, so these are the filter's defaults; a filter that
    // is in no graph has neither counts nor a connection.
    EXPECT_EQ(ComboSelection(dialog, IDC_POLICY_COMBO), MJPGDEC_POLICY_CONCEAL);
    EXPECT_TRUE(Checked(dialog, IDC_LAYOUT_RGB32));
    EXPECT_EQ(ControlText(dialog, IDC_STAT_RECEIVED), L"0");
    EXPECT_EQ(ControlText(dialog, IDC_STAT_SUBTYPE), L"not connected");
    ChooseComboValue(dialog, IDC_POLICY_COMBO, MJPGDEC_POLICY_DROP);
    ChooseComboValue(dialog, IDC_MATRIX_COMBO, MJPGDEC_MATRIX_BT709);
    ASSERT_EQ(m_page->Apply(), S_OK);
    DWORD value = 0;
    EXPECT_EQ(settings->GetDamagedFramePolicy(&value), S_OK);
    EXPECT_EQ(value, static_cast<DWORD>(MJPGDEC_POLICY_DROP));
    EXPECT_EQ(settings->GetVideoMatrix(&value), S_OK);
    EXPECT_EQ(value, static_cast<DWORD>(MJPGDEC_MATRIX_BT709));
    // RegGetValueW reads the buffer's size from bytes and writes the stored size back, so it must
    // be set before the call.
    DWORD stored = 0, bytes = sizeof(stored);
    // Resolves inside the private root, as the override is still in force.
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\QX MJPG Decoder", MJPGDEC_VALUE_POLICY,
                           RRF_RT_REG_DWORD, nullptr, &stored, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(stored, static_cast<DWORD>(MJPGDEC_POLICY_DROP));

    ASSERT_EQ(m_page->Deactivate(), S_OK);
    m_dialog = nullptr;
    // The page must let go of the filter first; otherwise the filter's last Release below could
    // not return zero.
    ASSERT_EQ(m_page->SetObjects(0, nullptr), S_OK);
    settings->Release();
    EXPECT_EQ(filter->Release(), 0u);
    // The override is lifted before the clean-up because path is relative to the real
    // HKEY_CURRENT_USER. With it still in force, the deletion would look for the path inside the
    // private root.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(root);
    RegDeleteTreeW(HKEY_CURRENT_USER, path);
}

} // namespace
