// The learned guess: its features hear a hit alike whatever its level and
// leading silence, the network's inference is the one it was trained as,
// and the search evaluates its proposals beside the factory sounds.

#include "match/Distance.h"
#include "match/GuessFeatures.h"
#include "match/LearnedGuess.h"
#include "match/Match.h"

#include "model/Presets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

constexpr double kRate = 48000.0;

kv::KitParams defaultKit()
{
    return kv::presetParams(kv::kitPresets()[0]);
}

double sigmoid(double x)
{
    return 1.0 / (1.0 + std::exp(-x));
}

TEST(LearnedGuess, FeaturesAreFiniteOfFixedLengthAndDeafToLevelAndLeadingSilence)
{
    const auto snare = kvmatch::renderMono(defaultKit(), kv::Inst::snare, kRate, 3);
    std::vector<float> quiet = snare, late(4800, 0.0f);
    for (float& v : quiet)
        v *= 0.05f;
    late.insert(late.end(), snare.begin(), snare.end());
    const auto reference = kvmatch::guessFeatures(snare, kRate);
    ASSERT_EQ(reference.size(), static_cast<size_t>(kvmatch::kGuessFeatureCount));
    for (const auto& other : { quiet, late })
    {
        const auto f = kvmatch::guessFeatures(other, kRate);
        ASSERT_EQ(f.size(), reference.size());
        for (size_t i = 0; i < f.size(); ++i)
            EXPECT_NEAR(f[i], reference[i], 2e-3) << "feature " << i;
    }

    // Edge cases a stranger's file can be: silence, one click, a low rate, a
    // sound shorter than a window.
    const std::pair<std::vector<float>, double> odd[] = {
        { std::vector<float>(48000, 0.0f), kRate },
        { [] { std::vector<float> x(48000, 0.0f); x[100] = 1.0f; return x; }(), kRate },
        { kvmatch::renderMono(defaultKit(), kv::Inst::kick, 8000.0, 1), 8000.0 },
        { std::vector<float>(20, 0.5f), kRate },
        { {}, kRate },
    };
    for (const auto& [x, rate] : odd)
    {
        const auto f = kvmatch::guessFeatures(x, rate);
        ASSERT_EQ(f.size(), static_cast<size_t>(kvmatch::kGuessFeatureCount));
        for (float v : f)
            EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(LearnedGuess, InferenceOfAHandMadeNetwork)
{
    // Two features, two hidden units, two heads of two positions. Features
    // are standardised ((x - mean) * scale), pass two ReLU layers (identity
    // weights here), and the last layer gives each head's logits and then
    // the heads' scores; proposals come most likely first.
    const float mean[] = { 1.0f, 0.0f }, scale[] = { 1.0f, 2.0f };
    const float w1[] = { 1, 0, 0, 1 }, b1[] = { 0, 0 }, w2[] = { 1, 0, 0, 1 }, b2[] = { 0, 0 };
    const float w3[] = { 1, 0, /**/ 0, -1, /**/ 0, 0, /**/ 0, 0, /**/ 0, 0, /**/ 1, 0 };
    const float b3[] = { 0, 0, 0, 1, /* scores */ 1, 0 };
    const kvmatch::GuessModel m { 2, 2, 2, 2, mean, scale, w1, b1, w2, b2, w3, b3 };

    // x = (2, 0.5): head 0 proposes logits (2, -0.5) with score 1, head 1
    // logits (0, 1) with score 2, so head 1 comes first.
    auto p = kvmatch::learnedGuesses(m, { 3.0f, 0.25f });
    ASSERT_EQ(p.size(), 2u);
    EXPECT_NEAR(p[0][0], 0.5, 1e-6);
    EXPECT_NEAR(p[0][1], sigmoid(1.0), 1e-6);
    EXPECT_NEAR(p[1][0], sigmoid(2.0), 1e-6);
    EXPECT_NEAR(p[1][1], sigmoid(-0.5), 1e-6);

    // x = (-1, -2): the ReLU leaves nothing, the biases decide: head 0 first.
    p = kvmatch::learnedGuesses(m, { 0.0f, -1.0f });
    ASSERT_EQ(p.size(), 2u);
    EXPECT_NEAR(p[0][0], 0.5, 1e-6);
    EXPECT_NEAR(p[0][1], 0.5, 1e-6);
    EXPECT_NEAR(p[1][1], sigmoid(1.0), 1e-6);

    // Features of the wrong length, or no network: no proposals.
    EXPECT_TRUE(kvmatch::learnedGuesses(m, { 1.0f }).empty());
    EXPECT_TRUE(kvmatch::learnedGuesses(kvmatch::GuessModel {}, { 1.0f, 2.0f }).empty());
}

TEST(LearnedGuess, TheSearchStartsFromTheNearestOfTheFactorySoundsAndTheProposals)
{
    for (const auto inst : { kv::Inst::kick, kv::Inst::ohat })
    {
        const auto& model = kvmatch::guessModel(inst);
        if (model.heads <= 0)
            GTEST_SKIP() << "no network shipped";
        auto truth = defaultKit();
        truth.inst(kv::instIndex(inst))[kv::kTune] += 3.0f;
        truth.inst(kv::instIndex(inst))[kv::kDecay] *= 0.6f;
        kvmatch::Target target;
        std::string error;
        ASSERT_TRUE(kvmatch::prepareTarget(kvmatch::renderMono(truth, inst, kRate, 42), kRate, target, error));

        const auto proposals = kvmatch::learnedGuesses(target, inst);
        ASSERT_EQ(proposals.size(), static_cast<size_t>(model.heads));
        float nearest = std::numeric_limits<float>::max();
        for (const auto& p : proposals)
        {
            ASSERT_EQ(p.size(), kvmatch::searchedSlots(inst).size());
            for (double v : p)
                EXPECT_TRUE(v >= 0.0 && v <= 1.0);
            nearest = std::min(nearest, kvmatch::distance(target, kvmatch::renderMono(kvmatch::applyPositions(defaultKit(), inst, p), inst, kRate,
                                                                                       kvmatch::kSearchNoiseSeed)));
        }

        // A budget of exactly the known sounds (nine factory kits and the
        // start's own) and the proposals: the result is the nearest of them.
        kvmatch::Settings s;
        s.inst = inst;
        s.start = defaultKit();
        s.maxSeconds = 0.0;
        s.maxEvaluations = static_cast<int>(kv::kitPresets().size()) + 1 + model.heads;
        s.learnedGuess = true;
        const auto with = kvmatch::match(target, s);
        s.learnedGuess = false;
        s.maxEvaluations = static_cast<int>(kv::kitPresets().size()) + 1;
        const auto known = kvmatch::match(target, s);
        EXPECT_EQ(with.evaluations, static_cast<int>(kv::kitPresets().size()) + 1 + model.heads);
        EXPECT_EQ(with.factoryDistance, known.factoryDistance);
        EXPECT_EQ(with.distance, std::min(nearest, known.distance));
        EXPECT_LE(with.distance, nearest);
        EXPECT_LE(with.distance, with.factoryDistance);
    }
}

} // namespace
