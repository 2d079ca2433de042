/*
 * SearchRandom fills its four words from the seed through splitmix and draws uniforms, and normals
 * in pairs, from them. Cmaes keeps a mean, a step size sigma and a covariance C together with C's
 * eigen decomposition B, D and its inverse square root. ask() samples lambda points around the
 * mean, widens any coordinate whose spread is below minStd and mirrors each point into [0, 1].
 * tell() ranks those points, moves the mean, updates the two paths, C and sigma, then decomposes C
 * again; done() ends the run. Calls alternate ask then tell, since tell reads the points of the
 * last ask.
 */
#include "Cmaes.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kvmatch
{

namespace
{
std::uint64_t splitmix(std::uint64_t& x)
{
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Reflects x into [0, 1] as often as it takes.
double mirror(double x)
{
    if (!std::isfinite(x))
        return 0.5;
    // -0.3 gives 0.3, 1.3 gives 0.7, 2.4 gives 0.4 and 3.5 gives 0.5.
    x = std::fmod(std::fabs(x), 2.0);
    return x > 1.0 ? 2.0 - x : x;
}

// Tolerances: a run ends when its steps are below 1e-4 of the box (finer
// than any knob can be set by hand), or when the best distance of its last
// generations has moved by less than 1e-5.
constexpr double kTolX = 1e-4;
constexpr double kTolFun = 1e-5;
// A run has stalled when its last generations found nothing 0.5 % better.
constexpr double kStallImprovement = 0.005;
// The largest eigenvalue of C over its smallest above which the covariance counts as degenerate.
constexpr double kMaxCondition = 1e14;
} // namespace

SearchRandom::SearchRandom(std::uint64_t seed)
{
    // splitmix advances x on each call, so the four words differ whatever the seed.
    std::uint64_t x = seed;
    for (auto& v : s)
        v = splitmix(x);
}

std::uint64_t SearchRandom::next()
{
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

double SearchRandom::uniform()
{
    // The top 53 bits times 2^-53 give multiples of 2^-53 in [0, 1), never 1.
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

double SearchRandom::normal()
{
    // Each Box-Muller step yields two normals; the second is kept for the next call.
    if (hasSpare)
    {
        hasSpare = false;
        return spare;
    }
    double u = 0.0;
    // u = 0 is redrawn, since log(0) is infinite.
    while (u <= 0.0)
        u = uniform();
    const double v = uniform();
    const double r = std::sqrt(-2.0 * std::log(u));
    spare = r * std::sin(2.0 * M_PI * v);
    hasSpare = true;
    return r * std::cos(2.0 * M_PI * v);
}

// lambda is at least 4 and mu is half of it, rounded down: lambda 10 gives mu 5. random is held by
// reference and must outlive the run.
Cmaes::Cmaes(const std::vector<double>& start, double sigma0, int lambda0, SearchRandom& rng, std::vector<double> least,
             const std::vector<double>& scales)
    : n(static_cast<int>(start.size())), lambda(std::max(lambda0, 4)), mu(lambda / 2), random(rng),
      minStd(std::move(least)), sigma(sigma0)
{
    weights.resize(mu);
    for (int i = 0; i < mu; ++i)
        weights[i] = std::log(mu + 0.5) - std::log(i + 1.0);
    weights /= weights.sum();
    muEff = 1.0 / weights.squaredNorm();

    const double nd = n;
    // These rates depend only on n and muEff and stay fixed for the run; chiN is the expected
    // length of an n-dimensional standard normal vector.
    cSigma = (muEff + 2.0) / (nd + muEff + 5.0);
    dSigma = 1.0 + 2.0 * std::max(0.0, std::sqrt((muEff - 1.0) / (nd + 1.0)) - 1.0) + cSigma;
    cc = (4.0 + muEff / nd) / (nd + 4.0 + 2.0 * muEff / nd);
    c1 = 2.0 / ((nd + 1.3) * (nd + 1.3) + muEff);
    cMu = std::min(1.0 - c1, 2.0 * (muEff - 2.0 + 1.0 / muEff) / ((nd + 2.0) * (nd + 2.0) + muEff));
    chiN = std::sqrt(nd) * (1.0 - 1.0 / (4.0 * nd) + 1.0 / (21.0 * nd * nd));

    mean.resize(n);
    for (int i = 0; i < n; ++i)
        mean[i] = std::clamp(start[static_cast<size_t>(i)], 0.0, 1.0);
    pSigma = Eigen::VectorXd::Zero(n);
    pc = Eigen::VectorXd::Zero(n);
    C = Eigen::MatrixXd::Identity(n, n);
    B = Eigen::MatrixXd::Identity(n, n);
    D = Eigen::VectorXd::Ones(n);
    invSqrtC = Eigen::MatrixXd::Identity(n, n);
    // C, D and invSqrtC are set to match one another, so the first ask() needs no decompose();
    // scales of the wrong size leave all three as identities.
    if (scales.size() == static_cast<size_t>(n))
        for (int i = 0; i < n; ++i)
        {
            const double d = scales[static_cast<size_t>(i)];
            C(i, i) = d * d;
            D[i] = d;
            invSqrtC(i, i) = 1.0 / d;
        }
    // minStd of the wrong size becomes all zeros, and ask() then adds no extra draw.
    if (minStd.size() != static_cast<size_t>(n))
        minStd.assign(static_cast<size_t>(n), 0.0);
}

const std::vector<std::vector<double>>& Cmaes::ask()
{
    // Rebuilt on every ask, so the reference returned holds only until the next call.
    points.assign(static_cast<size_t>(lambda), std::vector<double>(static_cast<size_t>(n)));
    Eigen::VectorXd z(n);
    for (int k = 0; k < lambda; ++k)
    {
        for (int i = 0; i < n; ++i)
            z[i] = random.normal();
        const Eigen::VectorXd y = B * D.cwiseProduct(z);
        auto& p = points[static_cast<size_t>(k)];
        for (int i = 0; i < n; ++i)
        {
            double x = mean[i] + sigma * y[i];
            // A coordinate whose spread has shrunk below its least gets the
            // missing spread as an independent draw.
            const double have = sigma * std::sqrt(C(i, i));
            const double least = minStd[static_cast<size_t>(i)];
            if (have < least)
                x += std::sqrt(least * least - have * have) * random.normal();
            // The mirrored point is stored, and tell() learns from it rather than from the
            // unmirrored sample.
            p[static_cast<size_t>(i)] = mirror(x);
        }
    }
    return points;
}

void Cmaes::tell(const std::vector<double>& distances)
{
    std::vector<int> order(static_cast<size_t>(lambda));
    std::iota(order.begin(), order.end(), 0);
    // Ties are broken by index, so the order never depends on the sort.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const double da = distances[static_cast<size_t>(a)], db = distances[static_cast<size_t>(b)];
        return da < db || (da == db && a < b);
    });
    // The generation's best distance, read by done().
    history.push_back(distances[static_cast<size_t>(order[0])]);

    const Eigen::VectorXd old = mean;
    Eigen::MatrixXd Y(n, mu);
    for (int j = 0; j < mu; ++j)
    {
        const auto& p = points[static_cast<size_t>(order[static_cast<size_t>(j)])];
        for (int i = 0; i < n; ++i)
            Y(i, j) = (p[static_cast<size_t>(i)] - old[i]) / sigma;
    }
    const Eigen::VectorXd yw = Y * weights;
    // The weights sum to 1, so the new mean is the weighted mean of the best mu points.
    mean = old + sigma * yw;

    // invSqrtC makes this path comparable with chiN, whatever the shape of C.
    pSigma = (1.0 - cSigma) * pSigma + std::sqrt(cSigma * (2.0 - cSigma) * muEff) * (invSqrtC * yw);
    const double psNorm = pSigma.norm();
    const double genFactor = 1.0 - std::pow(1.0 - cSigma, 2.0 * (generation + 1));
    // genFactor corrects the path's length in early generations; while the path is too long, hsig
    // is false and pc gets no new step.
    const bool hsig = psNorm / std::sqrt(std::max(genFactor, 1e-300)) / chiN < 1.4 + 2.0 / (n + 1.0);
    pc = (1.0 - cc) * pc + (hsig ? std::sqrt(cc * (2.0 - cc) * muEff) : 0.0) * yw;

    // deltaH puts back the variance that a skipped pc update would otherwise lose.
    const double deltaH = hsig ? 0.0 : cc * (2.0 - cc);
    C = (1.0 - c1 - cMu + c1 * deltaH) * C + c1 * (pc * pc.transpose())
        + cMu * (Y * weights.asDiagonal() * Y.transpose());
    // sigma grows when pSigma is longer than chiN and shrinks when it is shorter, never beyond 1,
    // the box width.
    sigma *= std::exp((cSigma / dSigma) * (psNorm / chiN - 1.0));
    sigma = std::min(sigma, 1.0);
    ++generation;
    decompose();
}

void Cmaes::decompose()
{
    // Made exactly symmetric, since rounding in the updates can leave C slightly asymmetric.
    C = 0.5 * (C + C.transpose()).eval();
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(C);
    if (solver.info() != Eigen::Success)
    {
        // B, D and invSqrtC keep their last values, and done() ends the run.
        degenerate = true;
        return;
    }
    Eigen::VectorXd ev = solver.eigenvalues();
    // !(min > 0) also catches NaN. The floor of 1e-20 keeps the square roots and their inverses
    // finite, and the run still ends.
    if (!(ev.minCoeff() > 0.0) || ev.maxCoeff() / ev.minCoeff() > kMaxCondition || !ev.allFinite())
    {
        degenerate = true;
        ev = ev.cwiseMax(1e-20);
    }
    B = solver.eigenvectors();
    D = ev.cwiseSqrt();
    invSqrtC = B * D.cwiseInverse().asDiagonal() * B.transpose();
}

bool Cmaes::done() const
{
    if (degenerate || !std::isfinite(sigma))
        return true;
    // Steps below the resolution that matters in every coordinate.
    bool small = true;
    // Both the spread along the coordinate and the path's component must fall below kTolX, in
    // every coordinate.
    for (int i = 0; i < n && small; ++i)
        small = sigma * std::sqrt(C(i, i)) < kTolX && sigma * std::fabs(pc[i]) < kTolX;
    if (small)
        return true;
    // The best distance of the last 10 + 30 n / lambda generations flat, or
    // no better by kStallImprovement than the best before them.
    const size_t window = static_cast<size_t>(10 + (30 * n) / lambda);
    // Needs more entries than the window, so at least one generation lies before it.
    if (history.size() > window)
    {
        const auto first = history.end() - static_cast<std::ptrdiff_t>(window);
        const auto [lo, hi] = std::minmax_element(first, history.end());
        if (*hi - *lo < kTolFun)
            return true;
        const double before = *std::min_element(history.begin(), first);
        // With before at 2.0, a window best of 1.995 is above 1.99, so the run counts as stalled.
        if (*lo > before * (1.0 - kStallImprovement))
            return true;
    }
    return false;
}

} // namespace kvmatch
