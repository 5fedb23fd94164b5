#include "registration/templates.h"

#include <uuids.h>

#include "filter/mjpgdec_filter.h"

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MJPG}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};

// The mapper's pin record takes a writable name; both pins go unnamed.
WCHAR kInputPinName[] = L"";
WCHAR kOutputPinName[] = L"";

const AMOVIESETUP_PIN kPins[] = {
    {kInputPinName, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInputTypes},
    {kOutputPinName, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kOutputTypes},
};

// Far above MERIT_PREFERRED, so that intelligent connect tries this filter
// before any other Motion-JPEG decoder on the system.
constexpr DWORD kMerit = 0xFF800002;

const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_MjpgDecFilter, L"QX MJPG Decoder", kMerit, 2, kPins};

} // namespace

const CFactoryTemplate g_Templates[] = {
    {L"Corvane MJPG Decoder", &CLSID_MjpgDecFilter, CMjpgDecFilter::CreateInstance, nullptr, &kFilterSetup},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
