/*
 * One worker thread, started by the first submit, takes entries from the front of waiting under
 * the one mutex. It publishes the running job's id, title and control so that status() and
 * cancel() can see them, runs the work with the mutex released, then reports the end through post.
 * Cancelling sets the flag on the shared JobControl: a running job must poll it, while a waiting
 * entry is taken out and reported as cancelled at once. The alive flag is shared with every posted
 * call, so ends posted before destruction do nothing once the queue is gone.
 */
#include "JobQueue.h"

#include <algorithm>
#include <utility>

namespace kvjobs
{

void JobControl::setProgress(double fraction, const std::string& text)
{
    // fraction != fraction holds only for NaN, which becomes 0; 1.7 becomes 1.0 and -0.2 becomes
    // 0.0.
    const double f = fraction != fraction ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    const std::lock_guard<std::mutex> lock(progressMutex);
    current.fraction = f;
    if (!text.empty())
        current.text = text;
}

JobControl::Progress JobControl::progress() const
{
    const std::lock_guard<std::mutex> lock(progressMutex);
    return current;
}

JobQueue::JobQueue(Post postFunction)
    : post(std::move(postFunction)), alive(std::make_shared<std::atomic<bool>>(true))
{
}

JobQueue::~JobQueue()
{
    // Cleared first, so that an end already posted, or posted by the running job after this point,
    // finds the queue gone.
    alive->store(false);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        // Waiting entries are dropped without a report; their done calls are never made.
        for (auto& e : waiting)
            e.control->cancel();
        waiting.clear();
        if (runningControl != nullptr)
            runningControl->cancel();
    }
    wake.notify_all();
    // Waits for the running job's work to return; its report still goes through post but does
    // nothing.
    if (worker.joinable())
        worker.join();
}

int JobQueue::submit(std::string title, Work work, Done done)
{
    const std::lock_guard<std::mutex> lock(mutex);
    Entry e;
    e.id = nextId++;
    e.title = std::move(title);
    e.work = std::move(work);
    e.done = std::move(done);
    e.control = std::make_shared<JobControl>();
    const int id = e.id;
    waiting.push_back(std::move(e));
    // The worker starts with the first job and then waits for further ones.
    if (!worker.joinable())
        worker = std::thread([this] { workerLoop(); });
    wake.notify_all();
    return id;
}

bool JobQueue::cancel(int id)
{
    Entry dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Ids start at 1 and runningId is 0 when idle, so id 0 never matches here.
        if (id == runningId && runningControl != nullptr)
        {
            runningControl->cancel();
            // No report here: the worker reports this job when its work returns, with cancelled
            // read from the flag.
            return true;
        }
        const auto it = std::find_if(waiting.begin(), waiting.end(), [id](const Entry& e) { return e.id == id; });
        if (it == waiting.end())
            return false;
        dropped = std::move(*it);
        waiting.erase(it);
    }
    // Dropping the last waiting entry while nothing runs makes the queue idle.
    idle.notify_all();
    // Reported after the mutex is released, so post is never called while holding it.
    report(dropped, true);
    return true;
}

void JobQueue::cancelAll()
{
    std::deque<Entry> dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (runningControl != nullptr)
            runningControl->cancel();
        // The swap empties waiting in one step under the lock; the reports go out after it is
        // released.
        dropped.swap(waiting);
    }
    idle.notify_all();
    for (const auto& e : dropped)
        report(e, true);
}

JobQueue::Status JobQueue::status() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    Status s;
    s.runningId = runningId;
    s.title = runningTitle;
    if (runningControl != nullptr)
        s.progress = runningControl->progress();
    s.waiting = static_cast<int>(waiting.size());
    return s;
}

bool JobQueue::busy() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return runningId != 0 || !waiting.empty();
}

void JobQueue::waitUntilIdle()
{
    std::unique_lock<std::mutex> lock(mutex);
    idle.wait(lock, [this] { return runningId == 0 && waiting.empty(); });
}

void JobQueue::report(const Entry& entry, bool cancelled)
{
    // With no done or no post function, an end goes unreported.
    if (!entry.done || !post)
        return;
    auto done = entry.done;
    // The copied pointer keeps the flag alive after the queue itself is destroyed.
    auto stillAlive = alive;
    post([done, stillAlive, cancelled] {
        if (stillAlive->load())
            done(cancelled);
    });
}

void JobQueue::workerLoop()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        wake.wait(lock, [this] { return stopping || !waiting.empty(); });
        if (stopping)
            return;
        Entry e = std::move(waiting.front());
        waiting.pop_front();
        runningId = e.id;
        runningTitle = e.title;
        runningControl = e.control;
        // Unlocked while the work runs, so submit, cancel and status never wait for a job.
        lock.unlock();

        try
        {
            e.work(*e.control);
        }
        catch (...)
        {
            // A job reports its own failures; one that throws counts as cancelled
            // rather than taking the worker, and every later job, with it.
            e.control->cancel();
        }
        // True when cancel was called before or during the run, or when the work threw.
        const bool cancelled = e.control->cancelled();
        report(e, cancelled);

        lock.lock();
        runningId = 0;
        runningTitle.clear();
        runningControl.reset();
        // Only when nothing waits; otherwise the loop takes the next entry at once and the queue
        // never looks idle in between.
        if (waiting.empty())
            idle.notify_all();
    }
}

} // namespace kvjobs
