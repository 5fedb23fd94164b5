// The worker pool: one for the process, shared by every instance.
#pragma once

#include "decoder/jpeg_records.h"

// The worker pool (decoder/jpeg_workers.cpp): every instance is counted from its creation to its
// destruction, and the last one out stops the workers. JpegRunTasks runs task(context, i) for every
// i below count on up to `threads` threads, the calling one included, and returns when all are done.
void JpegWorkersAttach();
void JpegWorkersDetach();
void JpegRunTasks(int32_t count, int32_t threads, void (*task)(void* context, int32_t index), void* context);
// The same in two steps, for a caller with work of its own meanwhile: JpegStartTasks hands the tasks
// to up to `workers` of the pool's threads and returns at once (null when no worker could be had:
// then nothing was started); JpegJoinTasks runs whatever no worker has taken yet on the calling
// thread, waits for the rest and frees the batch. A task may wait for the caller's work.
struct JpegTaskBatch;
JpegTaskBatch* JpegStartTasks(int32_t count, int32_t workers, void (*task)(void* context, int32_t index),
                              void* context);
void JpegJoinTasks(JpegTaskBatch* batch);
