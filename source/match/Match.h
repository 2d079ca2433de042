#pragma once
// Matching a recording: finds the settings of one of Korvane's instruments
// whose render sounds closest to a drum one-shot. The target is read and cut
// to its first hit (readTarget), its features are computed once, and a
// CMA-ES search with restarts renders candidates with kv::renderHit on every
// core and compares each with the target (see Distance.h for what the
// distance hears).
//
// Threads: every function here may be called from any thread but the audio
// thread; none touches shared state, so several searches may run at once.
// match and guessInstrument run their renders on `threads` threads and call
// onProgress on the calling thread.

#include "model/Catalogue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvmatch
{

// A one-shot, mono, cut to its first hit (a little before its onset up to at
// most 4 s after it).
struct Target
{
    std::vector<float> samples;
    double sampleRate = 48000.0;
};

// Limits of what readTarget and prepareTarget accept.
constexpr double kMinRate = 8000.0;
constexpr double kMaxRate = 384000.0;
constexpr long long kMaxFileBytes = 256LL * 1024 * 1024;
constexpr double kMaxHitSeconds = 4.0;   // kept after the onset
constexpr double kPreRollSeconds = 0.005; // kept before the onset
constexpr float kSilentPeak = 0.001f;    // -60 dBFS: a quieter file is refused as silent

// Reads an audio file a stranger may have sent: regular files only (no
// device, FIFO or folder), at most kMaxFileBytes, decoded by libsndfile (WAV,
// AIFF, FLAC, Ogg, MP3; integer or float; any channel count, mixed down).
// Accepts kMinRate..kMaxRate and clipped files. Cuts a long file to its first
// hit. Refuses an empty file, one that is not audio, a rate out of range and
// a silent one. On failure returns false and sets error to a short lowercase
// phrase that follows the file's name ("is not an audio file").
bool readTarget(const std::string& path, Target& out, std::string& error);

// The same checks and cut for samples already in memory. Non-finite samples
// are refused ("holds samples that are not numbers").
bool prepareTarget(std::vector<float> mono, double sampleRate, Target& out, std::string& error);

struct Settings
{
    kv::Inst inst = kv::Inst::kick;
    kv::KitParams start;        // the current kit: searched from, bus and kept values taken from it
    std::uint64_t seed = 1;
    int maxEvaluations = 0;     // exact, machine-independent budget; 0 = none
    double maxSeconds = 20.0;   // wall-clock limit; 0 = none
    int threads = 0;            // 0 = every core
    bool learnedGuess = false;  // also start from the learned guess's proposals (LearnedGuess.h); off:
                                // on real one-shots it did not improve the match at the same budget
};

struct Progress
{
    double fraction;     // 0..1 of the budget (evaluations or time, whichever is nearer its end;
                         // 0 until the end when there is neither)
    int evaluations;
    float bestDistance;
    kv::KitParams best;  // start with the best values so far
};

struct Result
{
    kv::KitParams params;   // start with the instrument's searched values replaced
    float distance;         // of params to the target
    float factoryDistance;  // of the nearest factory sound of this instrument
    int factoryKit;         // which factory kit that was (index into kv::kitPresets())
    int evaluations;
    double seconds, cpuSeconds;
    bool cancelled, converged;
};

// Searches the instrument's sound parameters and its strip's drive, color and
// crush (see searchedSlots); keeps level, pan and room send, the master bus
// and every other instrument as in settings.start. Starts from the nearest of
// the factory sounds, the start kit's own and (with learnedGuess) the learned
// guess's proposals. With neither limit set the
// search runs until it converges. For a given seed and maxEvaluations (and
// no time limit) the result is bit-identical whatever the thread count.
// onProgress (may be empty) is called at most every ~50 ms and once at the
// end. Setting *cancel stops the search within ~100 ms; the result is then
// the best found so far, marked cancelled.
Result match(const Target&, const Settings&, const std::function<void(const Progress&)>& onProgress = {},
             const std::atomic<bool>* cancel = nullptr);

// Without a given instrument: a small budget on each of the six, the closest
// first, with a short human reason ("kick: 0.21, snare: 0.48 ... ; low
// pitched body with a falling sweep"). The reason is the same for every entry.
struct Guess
{
    kv::Inst inst;
    float distance;
    std::string why;
};
std::vector<Guess> guessInstrument(const Target&, const kv::KitParams& start, std::uint64_t seed,
                                   int evaluationsEach, int threads = 0,
                                   const std::atomic<bool>* cancel = nullptr);

// ---- the pieces, for tests, the figures and the editor -----------------------

// The instrument slots the search moves, in catalogue order: every parameter
// but room send, level and pan.
std::vector<int> searchedSlots(kv::Inst inst);

// The noise seed of every render the search makes.
constexpr unsigned kSearchNoiseSeed = 1;

// params with the instrument's searched slots set from normalised positions
// (one per searched slot), each taken through kv::fromNormalised, so every
// value is one a host parameter can hold.
kv::KitParams applyPositions(const kv::KitParams& params, kv::Inst inst, const std::vector<double>& positions);
// The normalised positions of the searched slots of params.
std::vector<double> positionsOf(const kv::KitParams& params, kv::Inst inst);

// One hit of inst as the search hears it: humanize off, velocity 1, mono
// (the mean of left and right), at most maxSeconds long.
std::vector<float> renderMono(const kv::KitParams& params, kv::Inst inst, double sampleRate, unsigned noiseSeed,
                              double maxSeconds = kMaxHitSeconds + 0.25);

// Measures for tests and the figures. The pitch of a pitched hit's body in Hz
// (the median of the strongest partial from 25 Hz to 1.5 kHz in 171 ms
// windows from 40 ms after the onset on, while they are within 30 dB of the
// loudest; 0 when none is found) and its decay time in
// seconds: from the onset until the level, fitted as a straight line in dB
// from its peak down to 35 dB below it (10 ms blocks), has fallen by 30 dB.
double bodyPitch(const std::vector<float>& samples, double sampleRate);
double decayTime(const std::vector<float>& samples, double sampleRate);

} // namespace kvmatch
