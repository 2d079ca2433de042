// The background-work building blocks: runJobs (every core, cancellable) and
// JobQueue (one job after another, progress, cancel, ends reported through the
// owner's post function).

#include "jobs/JobQueue.h"
#include "jobs/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

TEST(RunJobs, RunsEveryJobOnceAndReportsFailures)
{
    // Each index gets its own atomic counter, so a job that ran twice, or was skipped, shows up as
    // a count other than 1, even with jobs running on several threads at once.
    std::vector<std::atomic<int>> runs(200);
    EXPECT_TRUE(kvjobs::runJobs(200, [&](int i) { ++runs[static_cast<size_t>(i)]; return true; }));
    for (const auto& r : runs)
        EXPECT_EQ(r.load(), 1);

    std::atomic<int> done { 0 };
    // Only index 7 returns false, yet the whole call returns false: runJobs gives true only when
    // every job does.
    EXPECT_FALSE(kvjobs::runJobs(20, [&](int i) { ++done; return i != 7; }));
    EXPECT_EQ(done.load(), 20); // a failure does not stop the others
    // An exception thrown inside a job reaches the caller of runJobs instead of being turned into
    // a false result.
    EXPECT_THROW(kvjobs::runJobs(20, [](int i) -> bool { if (i == 3) throw std::runtime_error("x"); return true; }),
                 std::runtime_error);
    // With zero jobs nothing can fail, so the result is true.
    EXPECT_TRUE(kvjobs::runJobs(0, [](int) { return false; }));
    EXPECT_GE(kvjobs::jobThreads(), 2);
}

TEST(RunJobs, UsesNoMoreThreadsThanAsked)
{
    // The third argument of runJobs caps the number of threads used.
    for (int threads : { 1, 2, 3 })
    {
        std::atomic<int> inside { 0 };
        std::atomic<int> most { 0 };
        kvjobs::runJobs(24, [&](int) {
            // Each job counts itself in, then raises `most` to the highest count seen. If another
            // thread has already raised `most` past `now`, the condition `now > seen` fails and
            // the loop ends.
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {}
            // The sleep keeps each job running long enough for jobs on different threads to
            // overlap, so going over the cap would show.
            std::this_thread::sleep_for(1ms);
            --inside;
            return true;
        }, threads);
        EXPECT_LE(most.load(), threads) << threads;
        EXPECT_GE(most.load(), 1);
    }
}

TEST(RunJobs, CancelStopsFurtherCallsAndFails)
{
    std::atomic<bool> cancel { false };
    std::atomic<int> calls { 0 };
    // The fourth argument is a cancel flag that runJobs reads while it hands out jobs. Setting it
    // at index 10 makes the call return false, even though every job returned true.
    const bool ok = kvjobs::runJobs(1000, [&](int i) {
        ++calls;
        if (i == 10)
            cancel.store(true);
        return true;
    }, 2, &cancel);
    EXPECT_FALSE(ok);
    // Fewer than 1000 calls shows that indices after the cancel were never started.
    EXPECT_LT(calls.load(), 1000);

    // Cancelled only after the last call: nothing was left out.
    std::atomic<bool> late { false };
    // The flag is never set here, so all four calls run and the result is true.
    EXPECT_TRUE(kvjobs::runJobs(4, [&](int) { return true; }, 2, &late));
}

// A post function that queues the calls, as a message loop does, and runs
// them when the test pumps it.
struct FakeMessageThread
{
    // The mutex guards `calls`, because the queue's worker thread posts into it while the test
    // thread pumps it.
    std::mutex m;
    std::vector<std::function<void()>> calls;

    kvjobs::JobQueue::Post post()
    {
        // The lambda captures `this`, so the FakeMessageThread must outlive the queue that holds
        // the function. Each test declares it before the queue.
        return [this](std::function<void()> f) {
            const std::lock_guard<std::mutex> lock(m);
            calls.push_back(std::move(f));
        };
    }
    int pump()
    {
        std::vector<std::function<void()>> now;
        {
            const std::lock_guard<std::mutex> lock(m);
            // The calls are taken out under the lock and run outside it. A call that posts again
            // then neither deadlocks on `m` nor runs in the same pump.
            now.swap(calls);
        }
        for (auto& f : now)
            f();
        return static_cast<int>(now.size());
    }
};

// Polls about every millisecond for roughly two seconds, then checks one last time.
bool waitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 2000; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

TEST(JobQueue, RunsJobsOneAfterAnotherAndReportsEachEnd)
{
    FakeMessageThread messages;
    std::vector<int> order;
    std::vector<std::pair<int, bool>> ends;
    std::atomic<int> running { 0 };
    std::atomic<int> overlap { 0 };
    {
        // The queue lives in its own block, so it is destroyed before the checks on `order` and
        // `ends`.
        kvjobs::JobQueue queue(messages.post());
        for (int j = 0; j < 3; ++j)
            queue.submit("job " + std::to_string(j), [&, j](kvjobs::JobControl& c) {
                // `running` counts the jobs inside at one moment. Any value above 1 means two jobs
                // overlapped.
                if (++running > 1)
                    ++overlap;
                std::this_thread::sleep_for(5ms);
                c.setProgress(1.0, "done");
                // `order` is written from the worker thread without a lock. This relies on the
                // queue running one job at a time.
                order.push_back(j);
                --running;
            }, [&, j](bool cancelled) { ends.emplace_back(j, cancelled); });
        queue.waitUntilIdle();
        EXPECT_FALSE(queue.busy());
        // waitUntilIdle returns once the jobs have finished. Their ends have only been posted, and
        // pumping runs all three.
        EXPECT_TRUE(ends.empty()); // ends arrive only on the owner's thread
        EXPECT_EQ(messages.pump(), 3);
    }
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ(ends, (std::vector<std::pair<int, bool>> { { 0, false }, { 1, false }, { 2, false } }));
}

TEST(JobQueue, StatusShowsTheRunningJobItsProgressAndTheQueue)
{
    FakeMessageThread messages;
    kvjobs::JobQueue queue(messages.post());
    std::atomic<bool> release { false };
    std::atomic<bool> reported { false };
    // submit returns the job's id, which status() reports as runningId while that job runs.
    const int first = queue.submit("Exporting Kit", [&](kvjobs::JobControl& c) {
        c.setProgress(0.37, "Exporting Hydrogen drumkit");
        c.setProgress(7.0); // limited to 1, text kept
        c.setProgress(0.37);
        reported.store(true);
        while (!release.load())
            std::this_thread::sleep_for(1ms);
    });
    queue.submit("second", [](kvjobs::JobControl&) {});
    // Status is read only after the job has set its progress; before that, fraction and text could
    // still hold their starting values.
    ASSERT_TRUE(waitFor([&] { return reported.load(); }));
    const auto s = queue.status();
    EXPECT_EQ(s.runningId, first);
    EXPECT_EQ(s.title, "Exporting Kit");
    EXPECT_DOUBLE_EQ(s.progress.fraction, 0.37);
    EXPECT_EQ(s.progress.text, "Exporting Hydrogen drumkit");
    EXPECT_EQ(s.waiting, 1);
    release.store(true);
    queue.waitUntilIdle();
    // A runningId of 0 means no job is running.
    EXPECT_EQ(queue.status().runningId, 0);
}

TEST(JobQueue, CancelStopsTheRunningJobAndDropsAWaitingOne)
{
    FakeMessageThread messages;
    kvjobs::JobQueue queue(messages.post());
    std::atomic<bool> started { false };
    std::atomic<bool> secondRan { false };
    std::vector<std::pair<int, bool>> ends;
    const int first = queue.submit("long", [&](kvjobs::JobControl& c) {
        started.store(true);
        while (!c.cancelled())
            std::this_thread::sleep_for(1ms);
    }, [&](bool cancelled) { ends.emplace_back(1, cancelled); });
    const int second = queue.submit("waits", [&](kvjobs::JobControl&) { secondRan.store(true); },
                                    [&](bool cancelled) { ends.emplace_back(2, cancelled); });
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    // Cancelling a job that is still waiting returns true, and that job never runs. Its end is
    // still posted, marked as cancelled.
    EXPECT_TRUE(queue.cancel(second));
    // The running job sees c.cancelled() and returns; its end is also reported as cancelled.
    EXPECT_TRUE(queue.cancel(first));
    queue.waitUntilIdle();
    EXPECT_FALSE(queue.cancel(first)); // it has ended
    messages.pump();
    EXPECT_FALSE(secondRan.load());
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_TRUE(ends[0].second);
    EXPECT_TRUE(ends[1].second);
}

TEST(JobQueue, AJobThatThrowsEndsAsCancelledAndTheNextStillRuns)
{
    FakeMessageThread messages;
    kvjobs::JobQueue queue(messages.post());
    std::vector<bool> ends;
    queue.submit("throws", [](kvjobs::JobControl&) { throw std::runtime_error("disk"); },
                 [&](bool cancelled) { ends.push_back(cancelled); });
    queue.submit("fine", [](kvjobs::JobControl&) {}, [&](bool cancelled) { ends.push_back(cancelled); });
    queue.waitUntilIdle();
    messages.pump();
    EXPECT_EQ(ends, (std::vector<bool> { true, false }));
}

TEST(JobQueue, DestroyingTheQueueCancelsItsJobAndReportsNothingAfterwards)
{
    FakeMessageThread messages;
    std::atomic<bool> started { false };
    std::atomic<bool> sawCancel { false };
    int ends = 0;
    {
        kvjobs::JobQueue queue(messages.post());
        queue.submit("long", [&](kvjobs::JobControl& c) {
            started.store(true);
            while (!c.cancelled())
                std::this_thread::sleep_for(1ms);
            sawCancel.store(true);
        }, [&](bool) { ++ends; });
        queue.submit("never", [](kvjobs::JobControl&) { FAIL() << "a waiting job ran after destruction"; },
                     [&](bool) { ++ends; });
        ASSERT_TRUE(waitFor([&] { return started.load(); }));
    }
    // The destructor cancelled the running job and waited for it to return, since sawCancel is
    // already true once the block has ended.
    EXPECT_TRUE(sawCancel.load());
    messages.pump(); // the ends posted while the queue went away do nothing now
    EXPECT_EQ(ends, 0);
}

} // namespace
