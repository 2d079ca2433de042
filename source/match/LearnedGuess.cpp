// Inference of the learned first guess (see LearnedGuess.h).

#include "LearnedGuess.h"

#include "GuessFeatures.h"
#include "Match.h"

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>

// The embedded weights file (GuessWeights.cpp).
extern "C" const unsigned char korvaneGuessWeights[];
// Marks the end of the embedded bytes, so the difference between this address and
// korvaneGuessWeights is the file's length, which guessModel passes to Networks.
extern "C" const unsigned char korvaneGuessWeightsEnd[];

namespace kvmatch
{

namespace
{

constexpr const char* kMagic = "korvane-guess-weights 1 ";
// Feature and hidden counts may reach this; heads and positions are held to 64 each below, which
// keeps every size product well inside size_t.
constexpr int kMaxSize = 1 << 16; // of any dimension: a file beyond this is not ours

// The networks read from the weights file: a line of text, then per
// instrument six int32 (instrument, features, hidden, heads, positions, 0)
// and the float32 arrays of GuessModel in its order. A file that does not
// read as that leaves every instrument without a network.
struct Networks
{
    std::array<std::vector<float>, kv::kNumInsts> storage;
    std::array<GuessModel, kv::kNumInsts> models {};

    Networks(const unsigned char* data, size_t size)
    {
        const auto* newline = static_cast<const unsigned char*>(std::memchr(data, '\n', size));
        // A prefix test: the first line must begin with kMagic, and whatever follows it on that
        // line is ignored.
        if (newline == nullptr || std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(newline - data)).rfind(kMagic, 0) != 0)
            return;
        size_t at = static_cast<size_t>(newline - data) + 1;
        // Copies the next bytes and advances, or fails on a short file; at never passes size, so
        // size - at cannot wrap.
        const auto read = [&](void* out, size_t bytes) {
            if (size - at < bytes)
                return false;
            std::memcpy(out, data + at, bytes);
            at += bytes;
            return true;
        };
        // Records fill this copy, and models is only set once the whole file has parsed, so a file
        // truncated or malformed anywhere leaves every instrument with heads == 0.
        std::array<GuessModel, kv::kNumInsts> readModels {};
        while (at < size)
        {
            std::int32_t head[6];
            if (!read(head, sizeof head))
                return;
            const int inst = head[0], f = head[1], h = head[2], k = head[3], p = head[4];
            if (inst < 0 || inst >= kv::kNumInsts || f <= 0 || h <= 0 || k <= 0 || p <= 0 || f > kMaxSize || h > kMaxSize || k > 64 || p > 64)
                return;
            // Each head gives positions values plus one score; for example 4 heads of 10 positions
            // make 44 outputs.
            const size_t outputs = static_cast<size_t>(k) * static_cast<size_t>(p + 1);
            // The float count of one record, in GuessModel's order. For f = 2, h = 3, k = 1, p =
            // 1: 4 + 6 + 3 + 9 + 3 + 6 + 2 = 33 floats.
            const size_t count = 2 * static_cast<size_t>(f) + static_cast<size_t>(h) * static_cast<size_t>(f) + static_cast<size_t>(h)
                                 + static_cast<size_t>(h) * static_cast<size_t>(h) + static_cast<size_t>(h) + outputs * static_cast<size_t>(h) + outputs;
            // The model's pointers point into this vector. A repeated instrument resizes it again,
            // but its entry in readModels is replaced as well, so the pointers kept are those of
            // the last record.
            auto& v = storage[static_cast<size_t>(inst)];
            v.resize(count);
            if (!read(v.data(), count * sizeof(float)))
                return;
            const float* q = v.data();
            const auto take = [&](size_t n) {
                const float* r = q;
                q += n;
                return r;
            };
            GuessModel m { f, h, k, p, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
            m.mean = take(static_cast<size_t>(f));
            m.scale = take(static_cast<size_t>(f));
            m.w1 = take(static_cast<size_t>(h) * static_cast<size_t>(f));
            m.b1 = take(static_cast<size_t>(h));
            m.w2 = take(static_cast<size_t>(h) * static_cast<size_t>(h));
            m.b2 = take(static_cast<size_t>(h));
            m.w3 = take(outputs * static_cast<size_t>(h));
            m.b3 = take(outputs);
            readModels[static_cast<size_t>(inst)] = m;
        }
        models = readModels;
    }
};

} // namespace

const GuessModel& guessModel(kv::Inst inst)
{
    // A function-local static, so the weights are parsed once, on the first call, with
    // initialisation that C++11 makes safe across threads.
    static const Networks networks(korvaneGuessWeights, static_cast<size_t>(korvaneGuessWeightsEnd - korvaneGuessWeights));
    return networks.models[static_cast<size_t>(kv::instIndex(inst))];
}

std::vector<std::vector<double>> learnedGuesses(const GuessModel& m, const std::vector<float>& features)
{
    if (m.heads <= 0 || m.features != static_cast<int>(features.size()))
        return {};
    using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    using Vector = Eigen::VectorXf;
    // Layout of y: head h's values at h * positions onward, then one score per head starting at
    // heads * positions.
    const int outputs = m.heads * m.positions + m.heads;
    const Eigen::Map<const Matrix> w1(m.w1, m.hidden, m.features), w2(m.w2, m.hidden, m.hidden), w3(m.w3, outputs, m.hidden);
    const Eigen::Map<const Vector> mean(m.mean, m.features), scale(m.scale, m.features), b1(m.b1, m.hidden),
        b2(m.b2, m.hidden), b3(m.b3, outputs);

    // Standardising the features: subtract the mean, then multiply by scale.
    const Vector x = (Eigen::Map<const Vector>(features.data(), m.features) - mean).cwiseProduct(scale);
    const Vector h1 = (w1 * x + b1).cwiseMax(0.0f);
    const Vector h2 = (w2 * h1 + b2).cwiseMax(0.0f);
    const Vector y = w3 * h2 + b3;

    std::vector<int> order(static_cast<size_t>(m.heads));
    std::iota(order.begin(), order.end(), 0);
    const int scores = m.heads * m.positions;
    // Puts the heads in order of highest score first; stable_sort keeps equal scores in head
    // order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return y[scores + a] > y[scores + b]; });
    std::vector<std::vector<double>> out;
    for (int h : order)
    {
        std::vector<double> p(static_cast<size_t>(m.positions));
        for (int i = 0; i < m.positions; ++i)
        {
            const double v = 1.0 / (1.0 + std::exp(-static_cast<double>(y[h * m.positions + i])));
            // A large negative output drives exp to infinity and v to 0, which is still finite.
            // Only a NaN output falls back to the middle, 0.5.
            p[static_cast<size_t>(i)] = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.5;
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<std::vector<double>> learnedGuesses(const Target& target, kv::Inst inst)
{
    const GuessModel& m = guessModel(inst);
    // A network trained for a different slot list is ignored, and the search then runs without
    // proposals.
    if (m.heads <= 0 || m.positions != static_cast<int>(searchedSlots(inst).size()))
        return {};
    auto proposals = learnedGuesses(m, guessFeatures(target.samples, target.sampleRate));
    // Through the host's grid (value, then position again), so that a
    // proposal the search keeps is one a host parameter holds exactly.
    const kv::KitParams any {};
    // Only this instrument's searched slots are written and read back, so the defaults used for
    // everything else have no effect on the result.
    for (auto& p : proposals)
        p = positionsOf(applyPositions(any, inst, p), inst);
    return proposals;
}

} // namespace kvmatch
