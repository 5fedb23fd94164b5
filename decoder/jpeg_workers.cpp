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
//
// A frame's time on several threads is set by its slowest thread, so the pool keeps wake-ups off
// that path. A frame hands its batch straight to idle workers, each woken on its own lock: woken
// together on the pool's lock they would take it one after another, each a further wake-up late.
// A worker that finished spins a few tens of microseconds before it sleeps (frames of a stream,
// and the batches of one frame, often follow that closely), and so does a frame waiting for its
// last tasks. A worker handed a batch that does not arrive before the frame has taken every task
// is taken back off it, so no frame ever waits for a thread still waking up.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "decoder/jpeg_workers.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <immintrin.h>
#define MJPGDEC_SPIN_PAUSE() _mm_pause()
#else
#define MJPGDEC_SPIN_PAUSE() ((void)0)
#endif

namespace {

// How long a thread that waits for the pool polls before it sleeps: about the gap between the
// batches of a frame and between the frames of a stream decoded back to back, and far below a
// frame's own time, so an idle pool is asleep within this of its last work.
constexpr std::chrono::microseconds kSpinTime{50};

// Polls ready() with a pause between polls for up to kSpinTime; whether it became true.
template <typename Ready> bool SpinUntil(Ready ready) {
    const std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int32_t i = 0; i < 64; ++i) {
            if (ready()) return true;
            MJPGDEC_SPIN_PAUSE();
        }
        if (std::chrono::steady_clock::now() >= until) return ready();
    }
}

struct Batch {
    void (*task)(void* context, int32_t index);
    void* context;
    int32_t count;
    // Workers that may still join (the frame's thread count less the calling thread).
    int32_t seats;
    std::atomic<int32_t> next{0};
    // Under the pool's lock: the tasks finished and the workers inside the batch, those handed it
    // and not yet arrived included (until the frame takes them back).
    int32_t finished = 0;
    int32_t inside = 0;
    // Set under the pool's lock with the two above: every task done and nobody inside, for the
    // frame's thread to poll without the lock.
    std::atomic<bool> done{false};
    // The pool's batches in the order they came, linked through the batches themselves: nothing
    // to allocate while a frame hands its work over.
    Batch* nextBatch = nullptr;
    Batch* previousBatch = nullptr;
};

// A pool thread. It is idle (on the pool's idle list, nothing handed), handed a batch (off the
// list, `handed` set: it still has to arrive) or inside one (off the list, nothing handed).
struct Worker {
    // A batch handed over; the worker takes it by swapping it out, the frame takes it back the
    // same way, so exactly one of them does. Stored under `lock`, so that a worker about to sleep
    // cannot miss it.
    std::atomic<Batch*> handed{nullptr};
    std::mutex lock;
    std::condition_variable wake;
};

// Nothing in the pool allocates once it exists (its containers would take memory from the
// throwing operator new, and a failure there must not leave a frame call as an exception).
struct Pool {
    std::mutex lock;
    std::condition_variable finished;
    Batch* firstBatch = nullptr;
    Batch* lastBatch = nullptr;
    std::thread threads[kJpegMaxThreads];
    Worker workers[kJpegMaxThreads];
    int32_t threadCount = 0;
    // Under the lock: the idle workers, the last one to become idle on top (its caches warmest).
    Worker* idle[kJpegMaxThreads] = {};
    int32_t idleCount = 0;
    std::atomic<bool> stopping{false};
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

// Under the pool's lock: one worker fewer inside the batch, and the batch done if it was the last.
void LeaveBatch(Pool* pool, Batch* batch) {
    --batch->inside;
    if (batch->finished == batch->count && batch->inside == 0) {
        batch->done.store(true, std::memory_order_release);
        pool->finished.notify_all();
    }
}

// Waits until the worker is handed a batch and takes it; null when the pool stops.
Batch* AwaitBatch(Pool* pool, Worker* worker) {
    auto ready = [&] {
        return worker->handed.load(std::memory_order_acquire) != nullptr ||
               pool->stopping.load(std::memory_order_acquire);
    };
    for (;;) {
        if (!SpinUntil(ready)) {
            std::unique_lock<std::mutex> hold(worker->lock);
            worker->wake.wait(hold, ready);
        }
        if (pool->stopping.load(std::memory_order_acquire)) return nullptr;
        // The frame may have taken it back meanwhile: then it waits again.
        Batch* batch = worker->handed.exchange(nullptr, std::memory_order_acq_rel);
        if (batch) return batch;
    }
}

void WorkerLoop(Pool* pool, Worker* worker) {
    Batch* batch = AwaitBatch(pool, worker);
    while (batch) {
        const int32_t ran = RunTasks(batch);
        {
            std::lock_guard<std::mutex> hold(pool->lock);
            batch->finished += ran;
            LeaveBatch(pool, batch);
            // Another instance's batch may still have tasks and a seat: straight on to it.
            batch = pool->stopping.load(std::memory_order_relaxed) ? nullptr : OpenBatch(pool);
            if (batch) {
                --batch->seats;
                ++batch->inside;
            } else {
                pool->idle[pool->idleCount++] = worker;
            }
        }
        if (!batch) batch = AwaitBatch(pool, worker);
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
            Worker* worker = &g_pool->workers[g_pool->threadCount];
            g_pool->threads[g_pool->threadCount] = std::thread(WorkerLoop, g_pool, worker);
            ++g_pool->threadCount;
            g_pool->idle[g_pool->idleCount++] = worker;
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
    pool->stopping.store(true, std::memory_order_release);
    for (int32_t i = 0; i < pool->threadCount; ++i) {
        Worker* worker = &pool->workers[i];
        { std::lock_guard<std::mutex> hold(worker->lock); }
        worker->wake.notify_one();
    }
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
    Worker* handed[kJpegMaxThreads];
    int32_t handedCount = 0;
    if (pool) {
        std::lock_guard<std::mutex> hold(pool->lock);
        if (pool->threadCount == 0) pool = batch->pool = nullptr;
        if (pool) {
            AppendBatch(pool, batch);
            // Seats go to idle workers at once; any left are taken by workers as they finish.
            while (batch->seats > 0 && pool->idleCount > 0) {
                handed[handedCount++] = pool->idle[--pool->idleCount];
                --batch->seats;
                ++batch->inside;
            }
        }
    }
    if (!pool) {
        delete batch;
        return nullptr;
    }
    for (int32_t i = 0; i < handedCount; ++i) {
        Worker* worker = handed[i];
        {
            std::lock_guard<std::mutex> hold(worker->lock);
            worker->handed.store(batch, std::memory_order_release);
        }
        worker->wake.notify_one();
    }
    return batch;
}

void JpegJoinTasks(JpegTaskBatch* batch) {
    if (!batch) return;
    Pool* pool = batch->pool;
    const int32_t ran = RunTasks(batch);
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        batch->finished += ran;
        // Every task is taken: a worker handed the batch that has not arrived yet would only find
        // it empty, so it is taken back rather than waited for, and handed another instance's
        // batch that still has tasks and a seat, or else is idle again. It is already awake or
        // waking (its handed batch was never null), so a swap needs no wake-up of its own.
        for (int32_t i = 0; i < pool->threadCount; ++i) {
            Worker* worker = &pool->workers[i];
            Batch* other = OpenBatch(pool);
            Batch* expected = batch;
            if (!worker->handed.compare_exchange_strong(expected, other, std::memory_order_acq_rel)) continue;
            --batch->inside;
            if (other) {
                --other->seats;
                ++other->inside;
            } else {
                pool->idle[pool->idleCount++] = worker;
            }
        }
        if (batch->finished == batch->count && batch->inside == 0)
            batch->done.store(true, std::memory_order_relaxed);
    }
    // The last tasks are usually a short way from their end: poll for them before sleeping.
    if (!SpinUntil([&] { return batch->done.load(std::memory_order_acquire); })) {
        std::unique_lock<std::mutex> hold(pool->lock);
        // No worker joins once every task is taken; the batch leaves when the last one inside is out.
        pool->finished.wait(hold, [&] { return batch->finished == batch->count && batch->inside == 0; });
    }
    {
        std::lock_guard<std::mutex> hold(pool->lock);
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
