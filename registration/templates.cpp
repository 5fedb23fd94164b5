#include "registration/templates.h"

#include <uuids.h>

#include "filter/input_formats.h"
#include "filter/mjpgdec_filter.h"
#include "filter/property_page.h"

namespace {

// Every subtype the input takes, so that intelligent connect finds the filter for each, and
// every layout the output gives.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Video, kMjpgDecInputSubtypes[0]}, {&MEDIATYPE_Video, kMjpgDecInputSubtypes[1]},
    {&MEDIATYPE_Video, kMjpgDecInputSubtypes[2]}, {&MEDIATYPE_Video, kMjpgDecInputSubtypes[3]},
    {&MEDIATYPE_Video, kMjpgDecInputSubtypes[4]}, {&MEDIATYPE_Video, kMjpgDecInputSubtypes[5]},
    {&MEDIATYPE_Video, kMjpgDecInputSubtypes[6]}, {&MEDIATYPE_Video, kMjpgDecInputSubtypes[7]},
};
static_assert(sizeof(kInputTypes) / sizeof(kInputTypes[0]) == kMjpgDecInputSubtypeCount,
              "one entry for every subtype the input takes");
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_NV12},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
};

// The mapper's pin record takes a writable name; both pins go unnamed.
WCHAR kInputPinName[] = L"";
WCHAR kOutputPinName[] = L"";

const AMOVIESETUP_PIN kPins[] = {
    {kInputPinName, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, sizeof(kInputTypes) / sizeof(kInputTypes[0]),
     kInputTypes},
    {kOutputPinName, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr,
     sizeof(kOutputTypes) / sizeof(kOutputTypes[0]), kOutputTypes},
};

// Far above MERIT_PREFERRED, so that intelligent connect tries this filter
// before any other Motion-JPEG decoder on the system.
constexpr DWORD kMerit = 0xFF800002;

const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_MjpgDecFilter, L"QX MJPG Decoder", kMerit, 2, kPins};

} // namespace

const CFactoryTemplate g_Templates[] = {
    {L"Corvane MJPG Decoder", &CLSID_MjpgDecFilter, CMjpgDecFilter::CreateInstance, nullptr, &kFilterSetup},
    // An ordinary COM class, created by the property frames of applications: no mapper entry.
    {L"Corvane MJPG Decoder Property Page", &CLSID_MjpgdecPropertyPage, CMjpgDecPropertyPage::CreateInstance,
     nullptr, nullptr},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
