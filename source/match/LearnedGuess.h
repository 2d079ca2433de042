#pragma once
// The learned first guess: a small network, trained on Korvane's own renders
// (`make train`, tools/guess), that hears a hit's features (GuessFeatures.h)
// and proposes several settings of an instrument that could have made it.
// The search evaluates its proposals beside the factory sounds and starts
// from whichever is nearest. Different settings can sound alike, so the
// network has several heads, each proposing one setting, trained so that the
// nearest head learns each example (winner takes all); a score per head says
// how likely it is to be the right one.
//
// The weights are compiled in (weights/guess.bin, written by
// tools/guess/train.py with its recipe in the file's first line, embedded by
// GuessWeights.cpp); inference is plain Eigen.
//
// Threads: any; nothing shared is written.

#include "model/Catalogue.h"

#include <vector>

namespace kvmatch
{

struct Target;

// One instrument's network: standardised features -> two ReLU layers ->
// `heads` proposals of `positions` values (each through a logistic) and a
// score per head. Matrices are row-major, [outputs][inputs].
struct GuessModel
{
    int features, hidden, heads, positions; // heads == 0: no model
    const float* mean;                      // [features]: subtracted from each feature
    const float* scale;                     // [features]: then multiplied
    const float* w1;                        // [hidden][features]
    const float* b1;                        // [hidden]
    const float* w2;                        // [hidden][hidden]
    const float* b2;                        // [hidden]
    const float* w3;                        // [heads * positions + heads][hidden]
    const float* b3;                        // [heads * positions + heads]
};

// The shipped network of an instrument (heads == 0 when there is none).
const GuessModel& guessModel(kv::Inst inst);

// The network's proposals for features made by guessFeatures, most likely
// first: each a vector of normalised positions of searchedSlots(inst), in
// 0..1. Empty when there is no model or the features do not fit it.
std::vector<std::vector<double>> learnedGuesses(const GuessModel& model, const std::vector<float>& features);

// The same for a prepared target, with the instrument's shipped network.
std::vector<std::vector<double>> learnedGuesses(const Target& target, kv::Inst inst);

} // namespace kvmatch
