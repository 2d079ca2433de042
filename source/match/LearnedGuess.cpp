// Inference of the learned first guess (see LearnedGuess.h).

#include "LearnedGuess.h"

#include "GuessFeatures.h"
#include "Match.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kvmatch
{

extern const GuessModel kGuessModels[kv::kNumInsts]; // GuessWeights.cpp

const GuessModel& guessModel(kv::Inst inst)
{
    return kGuessModels[kv::instIndex(inst)];
}

std::vector<std::vector<double>> learnedGuesses(const GuessModel& m, const std::vector<float>& features)
{
    if (m.heads <= 0 || m.features != static_cast<int>(features.size()))
        return {};
    using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    using Vector = Eigen::VectorXf;
    const int outputs = m.heads * m.positions + m.heads;
    const Eigen::Map<const Matrix> w1(m.w1, m.hidden, m.features), w2(m.w2, m.hidden, m.hidden), w3(m.w3, outputs, m.hidden);
    const Eigen::Map<const Vector> mean(m.mean, m.features), scale(m.scale, m.features), b1(m.b1, m.hidden),
        b2(m.b2, m.hidden), b3(m.b3, outputs);

    const Vector x = (Eigen::Map<const Vector>(features.data(), m.features) - mean).cwiseProduct(scale);
    const Vector h1 = (w1 * x + b1).cwiseMax(0.0f);
    const Vector h2 = (w2 * h1 + b2).cwiseMax(0.0f);
    const Vector y = w3 * h2 + b3;

    std::vector<int> order(static_cast<size_t>(m.heads));
    std::iota(order.begin(), order.end(), 0);
    const int scores = m.heads * m.positions;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return y[scores + a] > y[scores + b]; });
    std::vector<std::vector<double>> out;
    for (int h : order)
    {
        std::vector<double> p(static_cast<size_t>(m.positions));
        for (int i = 0; i < m.positions; ++i)
        {
            const double v = 1.0 / (1.0 + std::exp(-static_cast<double>(y[h * m.positions + i])));
            p[static_cast<size_t>(i)] = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.5;
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<std::vector<double>> learnedGuesses(const Target& target, kv::Inst inst)
{
    const GuessModel& m = guessModel(inst);
    if (m.heads <= 0 || m.positions != static_cast<int>(searchedSlots(inst).size()))
        return {};
    return learnedGuesses(m, guessFeatures(target.samples, target.sampleRate));
}

} // namespace kvmatch
