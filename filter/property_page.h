// The filter's property page: its settings as controls, written back on Apply, and its
// statistics, refreshed while the page is shown. It drives any object that answers
// IMjpgdecSettings (and IMjpgdecStatistics, when it has counts to show), not only our filter.
#pragma once

#include <windows.h>

#include <ocidl.h>
#include <olectl.h>

#include "filter/kit/unknown.h"
#include "include/mjpgdec_settings.h"

// The values the page edits, as the settings interface gives and takes them.
struct MjpgDecPageValues {
    DWORD threads = 0;
    DWORD layouts = MJPGDEC_LAYOUT_ALL;
    DWORD order = MJPGDEC_ORDER_RGB_FIRST;
    DWORD policy = MJPGDEC_POLICY_CONCEAL;
    DWORD range = MJPGDEC_RANGE_LIMITED;
    DWORD matrix = MJPGDEC_MATRIX_BT601;
    DWORD scale = 1;
};

class CMjpgDecPropertyPage : public CUnknown, public IPropertyPage {
  public:
    // The creation function of the class: a new page with one reference on its inner unknown,
    // or null with the failure in *result.
    static CUnknown* WINAPI CreateInstance(IUnknown* outer, HRESULT* result);

    explicit CMjpgDecPropertyPage(IUnknown* outer);
    ~CMjpgDecPropertyPage() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPropertyPage
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override;
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    HRESULT STDMETHODCALLTYPE Deactivate() override;
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override;
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override;
    HRESULT STDMETHODCALLTYPE Show(UINT command) override;
    HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override;
    HRESULT STDMETHODCALLTYPE IsPageDirty() override;
    HRESULT STDMETHODCALLTYPE Apply() override;
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR helpDirectory) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* msg) override;

    // How often the statistics are read while the page is active.
    static constexpr UINT kRefreshMilliseconds = 500;

  private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnCommand(WORD id, WORD code);

    void ReleaseObjects();
    // The first object's settings, or the defaults where it fails to give one.
    void ReadSettings();
    void FillControls();
    void ShowValues();
    // Takes what the controls say into m_values; true when that differs from what they held.
    bool ReadControls();
    void MarkDirty();
    void RefreshStatistics();

    IPropertyPageSite* m_pSite = nullptr;
    // Every object given that has the settings; Apply writes to each, the first is shown.
    IMjpgdecSettings** m_ppSettings = nullptr;
    ULONG m_nSettings = 0;
    IMjpgdecStatistics* m_pStatistics = nullptr;

    HWND m_hwnd = nullptr;
    MjpgDecPageValues m_values;
    bool m_bDirty = false;
    // Set while the page fills its own controls, whose notifications are then no edit.
    bool m_bFilling = false;
};
