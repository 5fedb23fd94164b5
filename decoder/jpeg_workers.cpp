// The process-wide worker pool that decodes parts of one frame on several cores.
//
// Every decoder instance of the process shares it, so that many streams in one process do not
// start many times as many threads as there are cores. It starts with the first frame that asks
// for more than one thread and grows up to what the frames ask for, never beyond kJpegMaxThreads
// threads in all (the calling thread is one of them). Nothing static owns it: a DLL's static
// destructors run under the loader lock, where joining a thread hangs. The last instance's
// destruction stops and joins the workers instead.
//
// A frame hands the pool a batch of tasks and takes part in it itself: it runs tasks of its own
// batch until none is left, so a batch always ends even when every worker is busy with another
// instance's batch. No task waits for another task. A task may wait for work of the frame's own
// thread (the rows it decodes while the pool reconstructs them); that thread waits only for the
// lowest unfinished task, whose rows it has all decoded, so whichever worker takes it finishes it
// (workers take a batch's tasks in order).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "decoder/jpeg_workers.h"

namespace {

struct Batch {
    void (*task)(void* context, int32_t index);
    void* context;
    int32_t count;
    // Workers that may still join (the frame's thread count less the calling thread).
    int32_t seats;
    std::atomic<int32_t> next{0};
    // Under the pool's lock: the tasks finished and the workers inside the batch.
    int32_t finished = 0;
    int32_t inside = 0;
    // The pool's batches in the order they came, linked through the batches themselves: nothing
    // to allocate while a frame hands its work over.
    Batch* nextBatch = nullptr;
    Batch* previousBatch = nullptr;
};

// Nothing in the pool allocates once it exists (its containers would take memory from the
// throwing operator new, and a failure there must not leave a frame call as an exception).
struct Pool {
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable finished;
    Batch* firstBatch = nullptr;
    Batch* lastBatch = nullptr;
    std::thread threads[kJpegMaxThreads];
    int32_t threadCount = 0;
    bool stopping = false;
};

void AppendBatch(Pool* pool, Batch* batch) {
    batch->nextBatch = nullptr;
    batch->previousBatch = pool->lastBatch;
    if (pool->lastBatch)
        pool->lastBatch->nextBatch = batch;
    else
        pool->firstBatch = batch;
    pool->lastBatch = batch;
}

void RemoveBatch(Pool* pool, Batch* batch) {
    if (batch->previousBatch)
        batch->previousBatch->nextBatch = batch->nextBatch;
    else
        pool->firstBatch = batch->nextBatch;
    if (batch->nextBatch)
        batch->nextBatch->previousBatch = batch->previousBatch;
    else
        pool->lastBatch = batch->previousBatch;
    batch->nextBatch = batch->previousBatch = nullptr;
}

// Constant-initialised, with nothing to destroy at unload.
std::mutex g_poolLock;
Pool* g_pool = nullptr;
int32_t g_instances = 0;
std::atomic<int32_t> g_workersAlive{0};

// Runs tasks of the batch until none is left; returns how many it ran.
int32_t RunTasks(Batch* batch) {
    int32_t ran = 0;
    for (;;) {
        const int32_t index = batch->next.fetch_add(1, std::memory_order_relaxed);
        if (index >= batch->count) return ran;
        batch->task(batch->context, index);
        ++ran;
    }
}

// A batch a worker may join: tasks left and a seat free.
Batch* OpenBatch(Pool* pool) {
    for (Batch* batch = pool->firstBatch; batch; batch = batch->nextBatch)
        if (batch->seats > 0 && batch->next.load(std::memory_order_relaxed) < batch->count) return batch;
    return nullptr;
}

void WorkerLoop(Pool* pool) {
    std::unique_lock<std::mutex> hold(pool->lock);
    for (;;) {
        Batch* batch = nullptr;
        pool->work.wait(hold, [&] { return pool->stopping || (batch = OpenBatch(pool)) != nullptr; });
        if (pool->stopping) break;
        --batch->seats;
        ++batch->inside;
        hold.unlock();
        const int32_t ran = RunTasks(batch);
        hold.lock();
        batch->finished += ran;
        --batch->inside;
        if (batch->finished == batch->count && batch->inside == 0) pool->finished.notify_all();
    }
    g_workersAlive.fetch_sub(1, std::memory_order_relaxed);
}

// Under g_poolLock: the pool with at least `workers` threads, or as many as could be started.
Pool* PoolWithWorkers(int32_t workers) {
    if (!g_pool) g_pool = new (std::nothrow) Pool;
    if (!g_pool) return nullptr;
    std::lock_guard<std::mutex> hold(g_pool->lock);
    if (workers > kJpegMaxThreads) workers = kJpegMaxThreads;
    while (g_pool->threadCount < workers) {
        g_workersAlive.fetch_add(1, std::memory_order_relaxed);
        try {
            // Starting a thread may fail for want of memory or of threads: the frame then goes
            // with the workers there are, or on its own thread.
            g_pool->threads[g_pool->threadCount] = std::thread(WorkerLoop, g_pool);
            ++g_pool->threadCount;
        } catch (...) {
            g_workersAlive.fetch_sub(1, std::memory_order_relaxed);
            break;
        }
    }
    return g_pool;
}

void StopPool() {
    Pool* pool = g_pool;
    g_pool = nullptr;
    if (!pool) return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->stopping = true;
    }
    pool->work.notify_all();
    for (int32_t i = 0; i < pool->threadCount; ++i) pool->threads[i].join();
    delete pool;
}

} // namespace

void JpegWorkersAttach() {
    std::lock_guard<std::mutex> hold(g_poolLock);
    ++g_instances;
}

void JpegWorkersDetach() {
    std::lock_guard<std::mutex> hold(g_poolLock);
    if (--g_instances == 0) StopPool();
}

int32_t JpegWorkersRunning() { return g_workersAlive.load(std::memory_order_relaxed); }

// A batch handed to the pool; the pool it went to, null when it runs on the caller alone.
struct JpegTaskBatch : Batch {
    Pool* pool = nullptr;
};

JpegTaskBatch* JpegStartTasks(int32_t count, int32_t workers, void (*task)(void* context, int32_t index),
                              void* context) {
    if (count <= 0 || workers <= 0) return nullptr;
    if (workers > kJpegMaxThreads - 1) workers = kJpegMaxThreads - 1;
    JpegTaskBatch* batch = new (std::nothrow) JpegTaskBatch;
    if (!batch) return nullptr;
    batch->task = task;
    batch->context = context;
    batch->count = count;
    batch->seats = workers;
    {
        std::lock_guard<std::mutex> hold(g_poolLock);
        // Only instances that exist run frames; their count keeps the pool alive meanwhile.
        if (g_instances > 0) batch->pool = PoolWithWorkers(workers);
    }
    Pool* pool = batch->pool;
    if (pool) {
        std::lock_guard<std::mutex> hold(pool->lock);
        if (pool->threadCount == 0) pool = batch->pool = nullptr;
        if (pool) AppendBatch(pool, batch);
    }
    if (!pool) {
        delete batch;
        return nullptr;
    }
    pool->work.notify_all();
    return batch;
}

void JpegJoinTasks(JpegTaskBatch* batch) {
    if (!batch) return;
    Pool* pool = batch->pool;
    const int32_t ran = RunTasks(batch);
    {
        std::unique_lock<std::mutex> hold(pool->lock);
        batch->finished += ran;
        // No worker joins once every task is taken; the batch leaves when the last one inside is out.
        pool->finished.wait(hold, [&] { return batch->finished == batch->count && batch->inside == 0; });
        RemoveBatch(pool, batch);
    }
    delete batch;
}

void JpegRunTasks(int32_t count, int32_t threads, void (*task)(void* context, int32_t index), void* context) {
    if (count <= 0) return;
    if (threads > count) threads = count;
    JpegTaskBatch* batch = threads > 1 ? JpegStartTasks(count, threads - 1, task, context) : nullptr;
    if (batch) {
        JpegJoinTasks(batch);
        return;
    }
    Batch alone;
    alone.task = task;
    alone.context = context;
    alone.count = count;
    RunTasks(&alone);
}
