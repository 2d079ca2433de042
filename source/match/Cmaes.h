#pragma once
// CMA-ES (the covariance matrix adaptation evolution strategy, in the form of
// Hansen's tutorial "The CMA Evolution Strategy", 2016) on the box [0, 1]^n:
// one run with a fixed population, asked for points and told their
// distances. Points leaving the box are mirrored back into it, and the
// mirrored point is the one evaluated and learned from. The restarts around
// it live in Match.cpp.
//
// Threads: one object belongs to one thread; every random draw happens in
// ask(), on that thread, so a run is a pure function of its seed and the
// distances it is told.

#include <Eigen/Dense>

#include <cstdint>
#include <vector>

namespace kvmatch
{

// xoshiro256** seeded through splitmix64: the same numbers on every platform.
class SearchRandom
{
public:
    explicit SearchRandom(std::uint64_t seed);
    std::uint64_t next();
    double uniform();  // [0, 1)
    double normal();   // standard normal (Box-Muller)

private:
    std::uint64_t s[4];
    double spare = 0.0;
    bool hasSpare = false;
};

class Cmaes
{
public:
    // mean: the start point in the box; sigma: the step size in box units;
    // lambda: the population (at least 4); minStd: per coordinate, the least
    // standard deviation sampled along it (for parameters that take whole
    // steps, so that a step is always within reach); empty for none.
    // scales: per coordinate, the initial spread relative to sigma (the
    // covariance starts as their squares on its diagonal); empty for all 1.
    Cmaes(const std::vector<double>& mean, double sigma, int lambda, SearchRandom& random,
          std::vector<double> minStd = {}, const std::vector<double>& scales = {});

    int dimension() const { return n; }
    int population() const { return lambda; }

    // Draws the next generation's points.
    const std::vector<std::vector<double>>& ask();
    // Learns from the distances of the points of the last ask(), in order.
    void tell(const std::vector<double>& distances);

    // True once the run has nothing more to find: its steps have shrunk below
    // the box's resolution, its distances have stopped changing, or the
    // covariance has become degenerate.
    bool done() const;
    int generations() const { return generation; }
    double stepSize() const { return sigma; }

private:
    void decompose();

    int n, lambda, mu;
    SearchRandom& random;
    std::vector<double> minStd;
    Eigen::VectorXd weights;
    double muEff, cSigma, dSigma, cc, c1, cMu, chiN;
    Eigen::VectorXd mean, pSigma, pc;
    Eigen::MatrixXd C, B;
    Eigen::VectorXd D;
    Eigen::MatrixXd invSqrtC;
    double sigma;
    int generation = 0;
    std::vector<std::vector<double>> points;
    std::vector<double> history; // best distance of each generation
    bool degenerate = false;
};

} // namespace kvmatch
