// The compressed types the input pin takes: Motion-JPEG under the four-character codes that
// sources and capture cards give streams whose every sample is one JPEG image (or the two field
// images of an interlaced frame).
#pragma once

#include <windows.h>

#include <strmif.h>

// In the order the registration lists them; MEDIASUBTYPE_MJPG first.
inline constexpr int kMjpgDecInputSubtypeCount = 8;
extern const GUID* const kMjpgDecInputSubtypes[kMjpgDecInputSubtypeCount];

bool IsMjpgDecInputSubtype(const GUID& subtype);

// What an input type says of the video, from FORMAT_VideoInfo, FORMAT_VideoInfo2 or
// FORMAT_MPEGVideo (whose block opens with a VIDEOINFOHEADER).
struct MjpgDecInputVideo {
    BITMAPINFOHEADER bitmap;
    REFERENCE_TIME avgTimePerFrame;
    DWORD bitRate;
    DWORD bitErrorRate;
    // Picture aspect as the type states it (VIDEOINFOHEADER2), 0:0 when it states none.
    DWORD pictAspectX;
    DWORD pictAspectY;
    // dwInterlaceFlags of a VIDEOINFOHEADER2; 0 for the other layouts.
    DWORD interlaceFlags;
    bool videoInfo2;
};

// False for any other format, or a block too short for its header.
bool ReadInputVideo(const AM_MEDIA_TYPE* type, MjpgDecInputVideo* video);
