// Resource and control identifiers of the filter's property page, shared by its dialog template
// (property_page.rc, compiled by the resource compiler) and its code: plain defines only.
#pragma once

#define IDD_MJPGDEC_PROPERTY_PAGE 200

// Settings.
#define IDC_THREADS_EDIT 1001
#define IDC_THREADS_SPIN 1002
#define IDC_LAYOUT_RGB24 1003
#define IDC_LAYOUT_RGB32 1004
#define IDC_LAYOUT_YUY2 1005
#define IDC_LAYOUT_NV12 1006
#define IDC_ORDER_COMBO 1007
#define IDC_POLICY_COMBO 1008
#define IDC_RANGE_COMBO 1009
#define IDC_MATRIX_COMBO 1010
#define IDC_SCALE_COMBO 1011

// Statistics: one value text each, refreshed while the page is shown.
#define IDC_STAT_RECEIVED 1101
#define IDC_STAT_DELIVERED 1102
#define IDC_STAT_CONCEALED 1103
#define IDC_STAT_DROPPED 1104
#define IDC_STAT_REPEATED 1105
#define IDC_STAT_REFUSED 1106
#define IDC_STAT_LAST_FAILURE 1107
#define IDC_STAT_DECODE_TIME 1108
#define IDC_STAT_THREADS 1109
#define IDC_STAT_SUBTYPE 1110
#define IDC_STAT_RESET 1111
