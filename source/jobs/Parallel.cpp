/*
 * The calling thread and up to threads - 1 helpers run one shared loop, each claiming the next
 * index with fetch_add, so every index goes to exactly one thread. finished counts the calls that
 * returned, allOk records any false, and the first exception thrown is kept, stops every loop, and
 * is rethrown once all threads are joined.
 */
#include "Parallel.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace kvjobs
{

int jobThreads()
{
    // hardware_concurrency may report 0 when unknown; the clamp turns that into 2, and 16 cores
    // into 8.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, 2, 8);
}

bool runJobs(int count, const std::function<bool(int)>& job, int threads, const std::atomic<bool>* cancel)
{
    if (count <= 0)
        return true;

    std::atomic<int> next { 0 };
    std::atomic<int> finished { 0 };
    std::atomic<bool> allOk { true };
    std::atomic<bool> failed { false };
    std::exception_ptr failure;
    // Checked before each call: calls already running finish, but no new one starts.
    const auto stopped = [&] { return failed.load() || (cancel != nullptr && cancel->load()); };
    const auto work = [&] {
        try
        {
            for (int i = next.fetch_add(1); i < count && !stopped(); i = next.fetch_add(1))
            {
                if (!job(i))
                    allOk.store(false);
                finished.fetch_add(1);
            }
        }
        catch (...)
        {
            // Only the first thrower stores failure, and it is read only after every join.
            if (!failed.exchange(true))
                failure = std::current_exception();
        }
    };

    std::vector<std::thread> helpers;
    // The caller is one of the threads: threads 4 and count 10 give 3 helpers, count 1 gives none.
    const int wanted = std::min(threads > 0 ? threads : jobThreads(), count) - 1;
    for (int t = 0; t < wanted; ++t)
    {
        try
        {
            helpers.emplace_back(work);
        }
        catch (const std::system_error&)
        {
            break; // no further thread available: the ones running take the rest
        }
    }
    work();
    for (auto& h : helpers)
        h.join();
    if (failure)
        std::rethrow_exception(failure);
    // A cancelled run is a failure only when it left calls out.
    return allOk.load() && finished.load() == count;
}

} // namespace kvjobs
