// Reading and preparing a target: the checks a file from a stranger must
// pass, the mix-down, and the cut to the first hit.

#include "Distance.h"
#include "Match.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace kvmatch
{

namespace
{

// At most this much audio is decoded from a file: a compressed file within
// the size limit could otherwise decode to gigabytes.
constexpr double kMaxReadSeconds = 60.0;
// A later hit ends the first: after the level has fallen 20 dB below the
// first hit's peak, a rise of 20 dB within 10 ms (a strike, not the slow
// swell of a beat between partials) that comes within 15 dB of that peak, no
// sooner than 0.3 s after the onset (a clap's bursts and a flam stay in).
constexpr double kLevelBlockSeconds = 0.005;
constexpr double kMinHitSeconds = 0.3;
constexpr double kDropDb = 20.0;
constexpr double kRiseDb = 20.0;
constexpr size_t kRiseBlocks = 2; // the rise is measured over two blocks (10 ms)
constexpr double kNearPeakDb = 15.0;
// The tail is trimmed where the level stays 60 dB below the peak, keeping 10 ms.
constexpr float kTailRatio = 0.001f;
constexpr double kTailKeepSeconds = 0.01;

std::string rateText(double rate)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", rate);
    return buf;
}

// Where a second hit starts after the first, or the length when there is none.
size_t secondHit(const std::vector<float>& x, size_t onset, double rate)
{
    const size_t block = std::max<size_t>(1, static_cast<size_t>(kLevelBlockSeconds * rate));
    const size_t earliest = onset + static_cast<size_t>(kMinHitSeconds * rate);
    double peakDb = -400.0;
    bool dropped = false;
    std::vector<double> levels;
    for (size_t start = onset; start + block <= x.size(); start += block)
    {
        double sum = 0.0;
        for (size_t i = start; i < start + block; ++i)
            sum += static_cast<double>(x[i]) * x[i];
        const double db = 10.0 * std::log10(sum / static_cast<double>(block) + 1e-30);
        levels.push_back(db);
        if (!dropped)
        {
            peakDb = std::max(peakDb, db);
            dropped = db < peakDb - kDropDb;
            continue;
        }
        const size_t n = levels.size();
        const double before = n > kRiseBlocks ? levels[n - 1 - kRiseBlocks] : levels.front();
        if (start >= earliest && db > before + kRiseDb && db > peakDb - kNearPeakDb)
            return start;
    }
    return x.size();
}

} // namespace

bool prepareTarget(std::vector<float> mono, double sampleRate, Target& out, std::string& error)
{
    if (!(sampleRate >= kMinRate && sampleRate <= kMaxRate))
    {
        error = "has a sample rate of " + rateText(sampleRate) + " Hz (8000 to 384000 Hz are accepted)";
        return false;
    }
    if (mono.empty())
    {
        error = "is empty";
        return false;
    }
    float peak = 0.0f;
    for (float s : mono)
    {
        if (!std::isfinite(s))
        {
            error = "holds samples that are not numbers";
            return false;
        }
        peak = std::max(peak, std::fabs(s));
    }
    if (peak < kSilentPeak)
    {
        error = "is silent";
        return false;
    }

    const size_t onset = static_cast<size_t>(findOnset(mono));
    const size_t preRoll = static_cast<size_t>(kPreRollSeconds * sampleRate);
    const size_t first = onset > preRoll ? onset - preRoll : 0;
    size_t end = std::min(mono.size(), onset + static_cast<size_t>(kMaxHitSeconds * sampleRate));
    end = std::min(end, secondHit(mono, onset, sampleRate));

    // Trim what stays 60 dB below the peak, keeping a short allowance.
    size_t last = end;
    while (last > onset + 1 && std::fabs(mono[last - 1]) < kTailRatio * peak)
        --last;
    end = std::min(end, last + static_cast<size_t>(kTailKeepSeconds * sampleRate));

    out.sampleRate = sampleRate;
    out.samples.assign(mono.begin() + static_cast<std::ptrdiff_t>(first), mono.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}

bool readTarget(const std::string& path, Target& out, std::string& error)
{
    // Opened without blocking, so that a FIFO cannot hold us, then checked on
    // the open descriptor itself: what is checked is what is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        if (errno == ENOENT || errno == ENOTDIR)
            error = "does not exist";
        else if (errno == EACCES || errno == EPERM)
            error = "cannot be read (permission denied)";
        else
            error = "cannot be read";
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
    {
        ::close(fd);
        error = "cannot be read";
        return false;
    }
    if (S_ISDIR(st.st_mode))
    {
        ::close(fd);
        error = "is a folder, not a file";
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        ::close(fd);
        error = "is not a regular file";
        return false;
    }
    if (st.st_size == 0)
    {
        ::close(fd);
        error = "is empty";
        return false;
    }
    if (st.st_size > kMaxFileBytes)
    {
        ::close(fd);
        error = "is larger than 256 MB";
        return false;
    }
    // Back to blocking reads for libsndfile.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    SF_INFO info {};
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE); // closes fd
    if (file == nullptr)
    {
        error = "is not an audio file";
        return false;
    }
    const double rate = static_cast<double>(info.samplerate);
    if (info.channels < 1 || !(rate >= kMinRate && rate <= kMaxRate))
    {
        sf_close(file);
        error = info.channels < 1 ? "is not an audio file"
                                  : "has a sample rate of " + rateText(rate) + " Hz (8000 to 384000 Hz are accepted)";
        return false;
    }
    // Integer files are read as floats in -1..1; float files as they are
    // (a clipped or hot file keeps its level).
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);

    const int channels = info.channels;
    const size_t maxFrames = static_cast<size_t>(kMaxReadSeconds * rate);
    constexpr sf_count_t kChunk = 4096;
    std::vector<float> buffer(static_cast<size_t>(kChunk) * static_cast<size_t>(channels));
    std::vector<float> mono;
    mono.reserve(std::min(maxFrames, static_cast<size_t>(std::max<sf_count_t>(info.frames, 0))));
    while (mono.size() < maxFrames)
    {
        const sf_count_t want = std::min<sf_count_t>(kChunk, static_cast<sf_count_t>(maxFrames - mono.size()));
        const sf_count_t got = sf_readf_float(file, buffer.data(), want);
        if (got <= 0)
            break;
        for (sf_count_t i = 0; i < got; ++i)
        {
            double s = 0.0;
            for (int c = 0; c < channels; ++c)
                s += buffer[static_cast<size_t>(i * channels + c)];
            mono.push_back(static_cast<float>(s / channels));
        }
    }
    const bool failed = sf_error(file) != SF_ERR_NO_ERROR && mono.empty();
    sf_close(file);
    if (failed)
    {
        error = "is not an audio file";
        return false;
    }
    if (mono.empty())
    {
        error = "holds no audio";
        return false;
    }
    return prepareTarget(std::move(mono), rate, out, error);
}

} // namespace kvmatch
