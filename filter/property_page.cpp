#include "filter/property_page.h"

#include <cwchar>
#include <new>

#include <commctrl.h>
#include <uuids.h>

#include "filter/property_page_ids.h"

namespace {

constexpr UINT_PTR kRefreshTimer = 1;
constexpr DWORD kMaxThreads = 64;

struct ComboItem {
    const wchar_t* text;
    DWORD value;
};
const ComboItem kOrderItems[] = {
    {L"RGB24, NV12, YUY2, RGB32", MJPGDEC_ORDER_RGB_FIRST},
    {L"NV12, YUY2, RGB24, RGB32", MJPGDEC_ORDER_YUV_FIRST},
};
const ComboItem kPolicyItems[] = {
    {L"Conceal the damaged rows", MJPGDEC_POLICY_CONCEAL},
    {L"Drop the frame", MJPGDEC_POLICY_DROP},
    {L"Repeat the last good frame", MJPGDEC_POLICY_REPEAT},
};
const ComboItem kRangeItems[] = {
    {L"Limited (16-235)", MJPGDEC_RANGE_LIMITED},
    {L"Full (0-255)", MJPGDEC_RANGE_FULL},
};
const ComboItem kMatrixItems[] = {
    {L"BT.601", MJPGDEC_MATRIX_BT601},
    {L"BT.709", MJPGDEC_MATRIX_BT709},
};
// The decoder gives frames of the stream's own size only, so far.
const ComboItem kScaleItems[] = {
    {L"1:1 (full size)", 1},
};

struct LayoutBox {
    int id;
    DWORD bit;
};
const LayoutBox kLayoutBoxes[] = {
    {IDC_LAYOUT_RGB24, MJPGDEC_LAYOUT_RGB24},
    {IDC_LAYOUT_RGB32, MJPGDEC_LAYOUT_RGB32},
    {IDC_LAYOUT_YUY2, MJPGDEC_LAYOUT_YUY2},
    {IDC_LAYOUT_NV12, MJPGDEC_LAYOUT_NV12},
};

template <size_t N> void FillCombo(HWND dialog, int id, const ComboItem (&items)[N]) {
    HWND combo = GetDlgItem(dialog, id);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const ComboItem& item : items) {
        LRESULT index = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.text));
        if (index >= 0) SendMessageW(combo, CB_SETITEMDATA, index, item.value);
    }
}

// Selects the item of value; none when the object reports a value the page does not know.
void SelectComboValue(HWND dialog, int id, DWORD value) {
    HWND combo = GetDlgItem(dialog, id);
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    LRESULT selected = -1;
    for (LRESULT i = 0; i < count; ++i) {
        if (static_cast<DWORD>(SendMessageW(combo, CB_GETITEMDATA, i, 0)) == value) {
            selected = i;
            break;
        }
    }
    SendMessageW(combo, CB_SETCURSEL, selected, 0);
}

// The selected item's value, or fallback with nothing selected.
DWORD ComboValue(HWND dialog, int id, DWORD fallback) {
    HWND combo = GetDlgItem(dialog, id);
    const LRESULT index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (index < 0) return fallback;
    return static_cast<DWORD>(SendMessageW(combo, CB_GETITEMDATA, index, 0));
}

// Replaces a text only when it changed, so the refresh does not flicker.
void SetText(HWND dialog, int id, const wchar_t* text) {
    wchar_t current[128];
    if (GetDlgItemTextW(dialog, id, current, 128) > 0 && wcscmp(current, text) == 0) return;
    SetDlgItemTextW(dialog, id, text);
}

void SetCount(HWND dialog, int id, LONGLONG count) {
    wchar_t text[32];
    swprintf(text, 32, L"%lld", count);
    SetText(dialog, id, text);
}

void SubtypeName(const GUID& subtype, wchar_t (&name)[64]) {
    struct Named {
        const GUID* subtype;
        const wchar_t* name;
    } const known[] = {
        {&MEDIASUBTYPE_RGB24, L"RGB24"},
        {&MEDIASUBTYPE_RGB32, L"RGB32"},
        {&MEDIASUBTYPE_YUY2, L"YUY2"},
        {&MEDIASUBTYPE_NV12, L"NV12"},
    };
    if (IsEqualGUID(subtype, GUID_NULL)) {
        wcscpy(name, L"not connected");
        return;
    }
    for (const Named& entry : known) {
        if (IsEqualGUID(subtype, *entry.subtype)) {
            wcscpy(name, entry.name);
            return;
        }
    }
    if (StringFromGUID2(subtype, name, 64) == 0) wcscpy(name, L"?");
}

// The module that holds the dialog template: the one this code is linked into, which need not
// be the process's executable.
HINSTANCE PageModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&PageModule), &module);
    return module;
}

// The spin control's window class comes from the common controls library, registered on request.
void RegisterControlClasses() {
    INITCOMMONCONTROLSEX classes = {sizeof(classes), ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);
}

} // namespace

CUnknown* WINAPI CMjpgDecPropertyPage::CreateInstance(IUnknown* outer, HRESULT* result) {
    auto* page = new (std::nothrow) CMjpgDecPropertyPage(outer);
    if (page) page->NonDelegatingAddRef();
    if (result) *result = page ? S_OK : E_OUTOFMEMORY;
    return page;
}

CMjpgDecPropertyPage::CMjpgDecPropertyPage(IUnknown* outer) : CUnknown(L"property page", outer) {}

// A frame that releases the page without deactivating it must not leave a window whose
// procedure points at a deleted page.
CMjpgDecPropertyPage::~CMjpgDecPropertyPage() {
    if (m_hwnd) Deactivate();
    ReleaseObjects();
    if (m_pSite) m_pSite->Release();
}

HRESULT STDMETHODCALLTYPE CMjpgDecPropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CMjpgDecPropertyPage::SetPageSite(IPropertyPageSite* site) {
    if (site && m_pSite) return E_UNEXPECTED;
    if (m_pSite) m_pSite->Release();
    m_pSite = site;
    if (m_pSite) m_pSite->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMjpgDecPropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count && !objects) return E_POINTER;
    ReleaseObjects();
    m_bDirty = false;
    if (count == 0) return S_OK;

    m_ppSettings = new (std::nothrow) IMjpgdecSettings*[count];
    if (!m_ppSettings) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < count; ++i) {
        if (!objects[i]) continue;
        IMjpgdecSettings* settings = nullptr;
        if (SUCCEEDED(
                objects[i]->QueryInterface(IID_IMjpgdecSettings, reinterpret_cast<void**>(&settings))) &&
            settings) {
            m_ppSettings[m_nSettings++] = settings;
        }
        if (!m_pStatistics) {
            objects[i]->QueryInterface(IID_IMjpgdecStatistics, reinterpret_cast<void**>(&m_pStatistics));
        }
    }
    if (m_nSettings == 0) {
        ReleaseObjects();
        return E_NOINTERFACE;
    }
    ReadSettings();
    if (m_hwnd) {
        ShowValues();
        RefreshStatistics();
    }
    return S_OK;
}

void CMjpgDecPropertyPage::ReleaseObjects() {
    for (ULONG i = 0; i < m_nSettings; ++i) m_ppSettings[i]->Release();
    delete[] m_ppSettings;
    m_ppSettings = nullptr;
    m_nSettings = 0;
    if (m_pStatistics) m_pStatistics->Release();
    m_pStatistics = nullptr;
}

void CMjpgDecPropertyPage::ReadSettings() {
    m_values = MjpgDecPageValues();
    if (m_nSettings == 0) return;
    IMjpgdecSettings* settings = m_ppSettings[0];
    // Each Get leaves its default in place when it fails.
    DWORD value = 0;
    if (SUCCEEDED(settings->GetThreads(&value))) m_values.threads = value;
    if (SUCCEEDED(settings->GetOutputLayouts(&value))) m_values.layouts = value;
    if (SUCCEEDED(settings->GetOutputOrder(&value))) m_values.order = value;
    if (SUCCEEDED(settings->GetDamagedFramePolicy(&value))) m_values.policy = value;
    if (SUCCEEDED(settings->GetVideoRange(&value))) m_values.range = value;
    if (SUCCEEDED(settings->GetVideoMatrix(&value))) m_values.matrix = value;
    if (SUCCEEDED(settings->GetScale(&value))) m_values.scale = value;
}

HRESULT STDMETHODCALLTYPE CMjpgDecPropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
    if (!rect) return E_POINTER;
    if (m_hwnd) return E_UNEXPECTED;
    // Edits made before a Deactivate stay pending and show again; otherwise the page shows the
    // object as it is now.
    if (!m_bDirty) ReadSettings();
    RegisterControlClasses();
    HWND dialog = CreateDialogParamW(PageModule(), MAKEINTRESOURCEW(IDD_MJPGDEC_PROPERTY_PAGE), parent,
                                     DialogProc, reinterpret_cast<LPARAM>(this));
    if (!dialog) {
        const DWORD error = GetLastError();
        m_hwnd = nullptr;
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    Move(rect);
    RefreshStatistics();
    SetTimer(m_hwnd, kRefreshTimer, kRefreshMilliseconds, nullptr);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMjpgDecPropertyPage::Deactivate() {
    if (!m_hwnd) return E_UNEXPECTED;
    HWND dialog = m_hwnd;
    KillTimer(dialog, kRefreshTimer);
    // The window forgets the page first: destruction still sends it messages.
    SetWindowLongPtrW(dialog, DWLP_USER, 0);
    m_hwnd = nullptr;
    DestroyWindow(dialog);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMjpgDecPropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info) return E_POINTER;
    // The size in pixels and the caption, as the dialog manager makes them from the template
    // (dialog units depend on the template's font): the dialog made once, unseen, and taken apart.
    RegisterControlClasses();
    HWND dialog = CreateDialogParamW(PageModule(), MAKEINTRESOURCEW(IDD_MJPGDEC_PROPERTY_PAGE),
                                     GetDesktopWindow(), DialogProc, 0);
    if (!dialog) return E_FAIL;
    RECT bounds = {};
    GetWindowRect(dialog, &bounds);
    wchar_t caption[64] = L"";
    GetWindowTextW(dialog, caption, 64);
    DestroyWindow(dialog);

    const size_t bytes = (wcslen(caption) + 1) * sizeof(wchar_t);
    auto* title = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!title) return E_OUTOFMEMORY;
    memcpy(title, caption, bytes);
    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = title;
    info->size.cx = bounds.right - bounds.left;
    info->size.cy = bounds.bottom - bounds.top;
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMjpgDecPropertyPage::Show(UINT command) {
    if (!m_hwnd) return E_UNEXPECTED;
    ShowWindow(m_hwnd, static_cast<int>(command));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMjpgDecPropertyPage::Move(LPCRECT rect) {
    if (!rect) return E_POINTER;
    if (!m_hwnd) return E_UNEXPECTED;
    MoveWindow(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMjpgDecPropertyPage::IsPageDirty() { return m_bDirty ? S_OK : S_FALSE; }

HRESULT STDMETHODCALLTYPE CMjpgDecPropertyPage::Apply() {
    if (!m_bDirty) return S_OK;
    if (m_nSettings == 0) return E_UNEXPECTED;
    // The layouts go before the order that sorts them; every object gets every value, and the
    // first refusal is the answer (the page stays dirty, so the user can correct it).
    HRESULT result = S_OK;
    for (ULONG i = 0; i < m_nSettings; ++i) {
        IMjpgdecSettings* settings = m_ppSettings[i];
        const HRESULT results[] = {
            settings->SetThreads(m_values.threads),   settings->SetOutputLayouts(m_values.layouts),
            settings->SetOutputOrder(m_values.order), settings->SetDamagedFramePolicy(m_values.policy),
            settings->SetVideoRange(m_values.range),  settings->SetVideoMatrix(m_values.matrix),
            settings->SetScale(m_values.scale),
        };
        for (HRESULT hr : results) {
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
    }
    if (FAILED(result)) return result;
    m_bDirty = false;
    // What the object keeps is what the page shows from now on.
    ReadSettings();
    if (m_hwnd) ShowValues();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMjpgDecPropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

// Tab and arrow keys move between the page's controls as in any dialog.
HRESULT STDMETHODCALLTYPE CMjpgDecPropertyPage::TranslateAccelerator(MSG* msg) {
    if (!msg) return E_POINTER;
    return m_hwnd && IsDialogMessageW(m_hwnd, msg) ? S_OK : S_FALSE;
}

INT_PTR CALLBACK CMjpgDecPropertyPage::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // lParam is null for the unseen copy GetPageInfo measures.
        auto* page = reinterpret_cast<CMjpgDecPropertyPage*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        if (page) {
            page->m_hwnd = dialog;
            page->FillControls();
            page->ShowValues();
        }
        return FALSE;
    }
    auto* page = reinterpret_cast<CMjpgDecPropertyPage*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (!page) return FALSE;
    switch (message) {
    case WM_COMMAND: return page->OnCommand(LOWORD(wParam), HIWORD(wParam));
    case WM_TIMER:
        if (wParam != kRefreshTimer) return FALSE;
        page->RefreshStatistics();
        return TRUE;
    default: return FALSE;
    }
}

INT_PTR CMjpgDecPropertyPage::OnCommand(WORD id, WORD code) {
    if (m_bFilling) return FALSE;
    switch (id) {
    case IDC_THREADS_EDIT:
        if (code != EN_CHANGE) return FALSE;
        break;
    case IDC_LAYOUT_RGB24:
    case IDC_LAYOUT_RGB32:
    case IDC_LAYOUT_YUY2:
    case IDC_LAYOUT_NV12: {
        if (code != BN_CLICKED) return FALSE;
        // The output needs one layout at least: the last box checked cannot be cleared.
        bool any = false;
        for (const LayoutBox& box : kLayoutBoxes)
            any = any || IsDlgButtonChecked(m_hwnd, box.id) == BST_CHECKED;
        if (!any) {
            m_bFilling = true;
            CheckDlgButton(m_hwnd, id, BST_CHECKED);
            m_bFilling = false;
        }
        break;
    }
    case IDC_ORDER_COMBO:
    case IDC_POLICY_COMBO:
    case IDC_RANGE_COMBO:
    case IDC_MATRIX_COMBO:
    case IDC_SCALE_COMBO:
        if (code != CBN_SELCHANGE) return FALSE;
        break;
    case IDC_STAT_RESET:
        if (code != BN_CLICKED) return FALSE;
        if (m_pStatistics) m_pStatistics->ResetStatistics();
        RefreshStatistics();
        return TRUE;
    default: return FALSE;
    }
    if (ReadControls()) MarkDirty();
    return TRUE;
}

void CMjpgDecPropertyPage::FillControls() {
    m_bFilling = true;
    SendDlgItemMessageW(m_hwnd, IDC_THREADS_EDIT, EM_SETLIMITTEXT, 2, 0);
    SendDlgItemMessageW(m_hwnd, IDC_THREADS_SPIN, UDM_SETRANGE32, 0, kMaxThreads);
    FillCombo(m_hwnd, IDC_ORDER_COMBO, kOrderItems);
    FillCombo(m_hwnd, IDC_POLICY_COMBO, kPolicyItems);
    FillCombo(m_hwnd, IDC_RANGE_COMBO, kRangeItems);
    FillCombo(m_hwnd, IDC_MATRIX_COMBO, kMatrixItems);
    FillCombo(m_hwnd, IDC_SCALE_COMBO, kScaleItems);
    m_bFilling = false;
}

void CMjpgDecPropertyPage::ShowValues() {
    m_bFilling = true;
    SetDlgItemInt(m_hwnd, IDC_THREADS_EDIT, m_values.threads, FALSE);
    for (const LayoutBox& box : kLayoutBoxes) {
        CheckDlgButton(m_hwnd, box.id, (m_values.layouts & box.bit) ? BST_CHECKED : BST_UNCHECKED);
    }
    SelectComboValue(m_hwnd, IDC_ORDER_COMBO, m_values.order);
    SelectComboValue(m_hwnd, IDC_POLICY_COMBO, m_values.policy);
    SelectComboValue(m_hwnd, IDC_RANGE_COMBO, m_values.range);
    SelectComboValue(m_hwnd, IDC_MATRIX_COMBO, m_values.matrix);
    SelectComboValue(m_hwnd, IDC_SCALE_COMBO, m_values.scale);
    m_bFilling = false;
}

bool CMjpgDecPropertyPage::ReadControls() {
    MjpgDecPageValues values = m_values;
    BOOL number = FALSE;
    UINT threads = GetDlgItemInt(m_hwnd, IDC_THREADS_EDIT, &number, FALSE);
    // An emptied box is no value yet; a number beyond the cap is the cap, shown so.
    if (number) {
        if (threads > kMaxThreads) {
            threads = kMaxThreads;
            m_bFilling = true;
            SetDlgItemInt(m_hwnd, IDC_THREADS_EDIT, threads, FALSE);
            m_bFilling = false;
        }
        values.threads = threads;
    }
    values.layouts = 0;
    for (const LayoutBox& box : kLayoutBoxes) {
        if (IsDlgButtonChecked(m_hwnd, box.id) == BST_CHECKED) values.layouts |= box.bit;
    }
    values.order = ComboValue(m_hwnd, IDC_ORDER_COMBO, values.order);
    values.policy = ComboValue(m_hwnd, IDC_POLICY_COMBO, values.policy);
    values.range = ComboValue(m_hwnd, IDC_RANGE_COMBO, values.range);
    values.matrix = ComboValue(m_hwnd, IDC_MATRIX_COMBO, values.matrix);
    values.scale = ComboValue(m_hwnd, IDC_SCALE_COMBO, values.scale);
    const bool changed = memcmp(&values, &m_values, sizeof(values)) != 0;
    m_values = values;
    return changed;
}

void CMjpgDecPropertyPage::MarkDirty() {
    m_bDirty = true;
    if (m_pSite) m_pSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

void CMjpgDecPropertyPage::RefreshStatistics() {
    if (!m_hwnd) return;
    MjpgdecStatistics counts = {};
    counts.size = sizeof(counts);
    const bool known = m_pStatistics && SUCCEEDED(m_pStatistics->GetStatistics(&counts));
    const int countIds[] = {IDC_STAT_RECEIVED, IDC_STAT_DELIVERED, IDC_STAT_CONCEALED,
                            IDC_STAT_DROPPED,  IDC_STAT_REPEATED,  IDC_STAT_REFUSED};
    if (!known) {
        for (int id : countIds) SetText(m_hwnd, id, L"-");
        SetText(m_hwnd, IDC_STAT_LAST_FAILURE, L"-");
        SetText(m_hwnd, IDC_STAT_DECODE_TIME, L"-");
        SetText(m_hwnd, IDC_STAT_THREADS, L"-");
        SetText(m_hwnd, IDC_STAT_SUBTYPE, L"-");
        EnableWindow(GetDlgItem(m_hwnd, IDC_STAT_RESET), FALSE);
        return;
    }
    const LONGLONG values[] = {counts.framesReceived, counts.framesDelivered, counts.framesConcealed,
                               counts.framesDropped,  counts.framesRepeated,  counts.framesRefused};
    for (size_t i = 0; i < sizeof(countIds) / sizeof(countIds[0]); ++i)
        SetCount(m_hwnd, countIds[i], values[i]);
    wchar_t text[64];
    if (counts.lastFailure == S_OK) {
        wcscpy(text, L"none");
    } else {
        swprintf(text, 64, L"0x%08lX", static_cast<unsigned long>(counts.lastFailure));
    }
    SetText(m_hwnd, IDC_STAT_LAST_FAILURE, text);
    swprintf(text, 64, L"%lu / %lu \u00b5s", static_cast<unsigned long>(counts.meanDecodeMicroseconds),
             static_cast<unsigned long>(counts.worstDecodeMicroseconds));
    SetText(m_hwnd, IDC_STAT_DECODE_TIME, text);
    swprintf(text, 64, L"%lu", static_cast<unsigned long>(counts.threadsInUse));
    SetText(m_hwnd, IDC_STAT_THREADS, text);
    SubtypeName(counts.connectedSubtype, text);
    SetText(m_hwnd, IDC_STAT_SUBTYPE, text);
    EnableWindow(GetDlgItem(m_hwnd, IDC_STAT_RESET), TRUE);
}
