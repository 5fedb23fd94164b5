// Every stage header of the decoder, for the tests that look inside it. No decoder source
// includes this: each includes the headers of the stages below it (tools/check-includes).
#pragma once

#include "decoder/jpeg_frame.h"
#include "decoder/jpeg_instance.h"
#include "decoder/jpeg_markers.h"
#include "decoder/jpeg_output.h"
#include "decoder/jpeg_parallel.h"
#include "decoder/jpeg_processes.h"
#include "decoder/jpeg_reconstruct.h"
#include "decoder/jpeg_records.h"
#include "decoder/jpeg_sequential.h"
#include "decoder/jpeg_workers.h"
