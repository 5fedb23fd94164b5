// libjpeg's own decoder through its jpeglib API (accurate integer IDCT, fancy upsampling), as the
// reference for the samplings that the TurboJPEG header call refuses to classify (any ratio other
// than 4:4:4, 4:2:2, 4:2:0, 4:4:0 and 4:1:1 of its own list). Native builds only.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <string>
#include <vector>

#include "tests/support/oracle.h"

namespace jpeglib_oracle_detail {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

inline void OnError(j_common_ptr cinfo) {
    ErrorManager* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

inline void OnMessage(j_common_ptr, int) {}

} // namespace jpeglib_oracle_detail

// Decodes a grey, YCbCr or RGB file to B, G, R (grey repeated three times). subsampling is left at
// -1: the comparison knows no seam rows for these files. colorspace says the file's own colour
// space as TJCS_* does.
inline ReferenceFrame JpeglibDecode(const std::vector<uint8_t>& jpeg) {
    using namespace jpeglib_oracle_detail;
    ReferenceFrame frame;
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.emit_message = OnMessage;
    // Everything the jump may skip lives outside this frame's locals that change after setjmp.
    std::vector<uint8_t>* pixels = &frame.picture.pixels;
    if (setjmp(errors.jump)) {
        frame.ok = false;
        frame.error = errors.message;
        jpeg_destroy_decompress(&cinfo);
        return frame;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: frame.colorspace = TJCS_GRAY; break;
    case JCS_RGB: frame.colorspace = TJCS_RGB; break;
    case JCS_YCbCr: frame.colorspace = TJCS_YCbCr; break;
    default: frame.colorspace = -1; break;
    }
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    frame.picture.Resize(static_cast<int32_t>(cinfo.output_width), static_cast<int32_t>(cinfo.output_height),
                         0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels->data() + static_cast<size_t>(cinfo.output_scanline) * frame.picture.stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    frame.ok = true;
    return frame;
}
