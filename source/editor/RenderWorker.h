#pragma once
// kvui::RenderWorker - one thread of its own that renders jobs one after
// another and leaves their results for the owner to take, so the message
// thread never waits for a render. The previews, the Variations panel's
// candidates and a match's best-so-far audition each have one.
//
// The owner changes the waiting jobs under the worker's lock (change()): it
// adds, replaces or drops them as its own rules say. render runs on the
// worker's thread without the lock; keep, when given, decides under the lock
// whether a finished job's result is still wanted (a superseded one is not).
//
// Threads: change, takeFinished, waitUntilIdle and destruction on the
// owner's thread; render on the worker's.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kvui
{

template <class Job, class Result>
class RenderWorker
{
public:
    using Render = std::function<Result(const Job&)>;
    using Keep = std::function<bool(const Job&)>;

    explicit RenderWorker(Render renderJob, Keep keepResult = {})
        : render(std::move(renderJob)), keep(std::move(keepResult)), worker([this] { run(); })
    {
    }

    // Drops the jobs not yet begun and waits for the one running.
    ~RenderWorker()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            pending.clear();
        }
        wake.notify_all();
        worker.join();
    }

    // Calls edit(pending, finished) under the lock, then wakes the worker.
    template <class Edit>
    void change(Edit&& edit)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            edit(pending, finished);
        }
        wake.notify_all();
    }

    // The results finished since the last call, in the order they finished.
    std::vector<Result> takeFinished()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(finished, {});
    }

    // Blocks until no job waits or runs. For tests and the screenshot tool.
    void waitUntilIdle()
    {
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [this] { return pending.empty() && !rendering; });
    }

    // Counts the renders made, dropped results included (for tests).
    int rendersDone() const { return renders.load(); }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            wake.wait(lock, [this] { return stopping || !pending.empty(); });
            if (stopping)
                break;
            const Job job = std::move(pending.front());
            pending.pop_front();
            rendering = true;
            lock.unlock();

            Result result = render(job);
            renders.fetch_add(1);

            lock.lock();
            if (!keep || keep(job))
                finished.push_back(std::move(result));
            rendering = false;
            if (pending.empty())
                idle.notify_all();
        }
        rendering = false;
        idle.notify_all();
    }

    const Render render;
    const Keep keep;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Job> pending;
    std::vector<Result> finished;
    bool rendering = false;
    bool stopping = false;
    std::atomic<int> renders { 0 };
    std::thread worker; // last: it starts once everything above exists
};

} // namespace kvui
