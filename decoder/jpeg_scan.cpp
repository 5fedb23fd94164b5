// Hands a scan to the coding process of its frame. The coding processes are
// not built yet, so every scan is refused.
#include "decoder/jpeg_internal.h"

int32_t JpegDecodeScan(JpegDecoder* instance) {
    if (!instance) return JpegErrNoDecoder;
    return JpegErrUnsupported;
}
