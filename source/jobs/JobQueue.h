#pragma once
// Long work in the background: exports, bounces and searches run one after
// another on a worker thread of their own (which may fan out to every core
// through runJobs), report how far they got and can be cancelled. The thread
// that owns the queue (the message thread in the app) is never made to wait
// for a job: it polls status() to draw progress, and each job's end reaches it
// through the post function the queue was made with.
//
// Threads: JobQueue's functions are called from its owner's thread only
// (construction, submit, cancel, status, destruction); JobControl's from any
// thread. Neither ever touches the audio thread or a lock it takes.
// Standard library only.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kvjobs
{

// What a running job holds: whether it has been cancelled, and its progress.
class JobControl
{
public:
    struct Progress
    {
        double fraction = 0.0; // 0..1
        std::string text;      // "Exporting Hydrogen drumkit", shown with the percentage
    };

    bool cancelled() const noexcept { return cancelRequested.load(); }
    // The flag itself, for runJobs and other loops that poll it.
    const std::atomic<bool>& cancelFlag() const noexcept { return cancelRequested; }
    void cancel() noexcept { cancelRequested.store(true); }

    // Any thread. fraction is limited to 0..1; an empty text keeps the last one.
    void setProgress(double fraction, const std::string& text = {});
    Progress progress() const;

private:
    std::atomic<bool> cancelRequested { false };
    mutable std::mutex progressMutex;
    Progress current;
};

class JobQueue
{
public:
    // Runs a call on the owner's thread some time later (the app passes
    // juce::MessageManager::callAsync). Calls posted by a queue that has since
    // been destroyed do nothing.
    using Post = std::function<void(std::function<void()>)>;
    using Work = std::function<void(JobControl&)>;
    // Called on the owner's thread once the job has ended; cancelled says
    // whether it was cancelled (before or while it ran).
    using Done = std::function<void(bool cancelled)>;

    explicit JobQueue(Post post);
    // Cancels every job, waits for the one running to return, and drops
    // every end not yet reported.
    ~JobQueue();

    // Queues work behind the jobs already waiting; returns its id (from 1).
    int submit(std::string title, Work work, Done done = {});
    // Cancels a running or waiting job; a waiting one never starts. False when
    // no such job runs or waits.
    bool cancel(int id);
    void cancelAll();

    struct Status
    {
        int runningId = 0;       // 0 when no job runs
        std::string title;       // of the running job
        JobControl::Progress progress;
        int waiting = 0;         // jobs queued behind it
    };
    Status status() const;
    bool busy() const;

    // Blocks until no job runs or waits. For the command line and tests; the
    // app's message thread never calls it.
    void waitUntilIdle();

private:
    struct Entry
    {
        int id = 0;
        std::string title;
        Work work;
        Done done;
        std::shared_ptr<JobControl> control;
    };

    void workerLoop();
    void report(const Entry& entry, bool cancelled);

    Post post;
    std::shared_ptr<std::atomic<bool>> alive;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Entry> waiting;
    std::shared_ptr<JobControl> runningControl;
    int runningId = 0;
    std::string runningTitle;
    int nextId = 1;
    bool stopping = false;
    std::thread worker;
};

} // namespace kvjobs
