// The distance hears what a producer hears: not the noise realisation, the
// leading silence or the overall gain, but a wrong sweep, decay or attack.

#include "match/Distance.h"
#include "match/Match.h"

#include "model/Presets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

// Every render, target and analysis in this file runs at 48 kHz, so one second is 48000 samples.
constexpr double kRate = 48000.0;
// Marks a Wrong case whose target keeps the default kit's value; it is tested with std::isnan
// because NaN never compares equal to anything, itself included.
const float kNaN = std::nanf("");

// The first factory preset; each test copies it before changing a slot, so no case sees another's
// changes.
kv::KitParams defaultKit()
{
    return kv::presetParams(kv::kitPresets()[0]);
}

// EXPECT rather than ASSERT: a failed preparation prints its error and the test goes on with
// whatever t holds.
kvmatch::Target targetOf(const kv::KitParams& p, kv::Inst inst, unsigned noiseSeed)
{
    kvmatch::Target t;
    std::string error;
    EXPECT_TRUE(kvmatch::prepareTarget(kvmatch::renderMono(p, inst, kRate, noiseSeed), kRate, t, error)) << error;
    return t;
}

// Candidates default to noise seed 1, while the targets here use seeds 2, 3, 5 or 7, so each
// comparison is across noise realisations unless a seed is passed.
float distanceOf(const kvmatch::Target& t, const kv::KitParams& p, kv::Inst inst, unsigned noiseSeed = 1)
{
    return kvmatch::distance(t, kvmatch::renderMono(p, inst, kRate, noiseSeed));
}

// Only for failure messages: the id of the instrument's kit definition, looked up by its index.
const char* name(kv::Inst inst)
{
    return kv::kitDefs()[static_cast<size_t>(kv::instIndex(inst))].id;
}

TEST(Distance, IdenticalSoundsAreAtZero)
{
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        // Casts each index 0 to kNumInsts - 1 to an instrument, so the enum must be numbered
        // densely from zero.
        const auto inst = static_cast<kv::Inst>(k);
        const auto t = targetOf(defaultKit(), inst, 1);
        // Exact equality, not NEAR: the target against its own prepared samples must give zero
        // with no rounding.
        EXPECT_EQ(kvmatch::distance(t, t.samples), 0.0f) << name(inst);
    }
}

// Two renders of the same settings with different noise seeds are near each
// other: well below what a clearly audible change (a decay 1.5 times as long)
// gives, for every instrument with noise in it.
TEST(Distance, NoiseRealisationBarelyCounts)
{
    for (auto inst : { kv::Inst::snare, kv::Inst::clap, kv::Inst::chat, kv::Inst::ohat, kv::Inst::kick, kv::Inst::tom })
    {
        const auto kit = defaultKit();
        // Target at seed 7 and candidates at 1, 2 and 3, so worst is the largest distance that
        // noise alone produces.
        const auto t = targetOf(kit, inst, 7);
        float worst = 0.0f;
        for (unsigned seed : { 1u, 2u, 3u })
            worst = std::max(worst, distanceOf(t, kit, inst, seed));
        // The snare's noise decays on its own time, which is what one hears.
        const int slot = inst == kv::Inst::snare ? static_cast<int>(kv::SnareSlot::kNoiseDecay) : static_cast<int>(kv::kDecay);
        auto longer = kit;
        longer.inst(kv::instIndex(inst))[slot] *= 1.5f;
        // Rendered at the target's seed 7, so only the longer decay differs and audible measures
        // that change alone.
        const float audible = distanceOf(t, longer, inst, 7);
        EXPECT_LT(worst, 0.25f) << name(inst);
        // A relative bound beside the absolute one: if audible is 0.4, worst must stay under 0.2
        // as well as under 0.25.
        EXPECT_LT(worst, 0.5f * audible) << name(inst) << ": seeds " << worst << ", longer decay " << audible;
    }
}

TEST(Distance, LeadingSilenceAndGainDoNotCount)
{
    for (auto inst : { kv::Inst::kick, kv::Inst::snare, kv::Inst::chat })
    {
        const auto kit = defaultKit();
        const auto t = targetOf(kit, inst, 3);
        const auto render = kvmatch::renderMono(kit, inst, kRate, 1);
        const float base = kvmatch::distance(t, render);

        // 0.37 s of silence, 17760 samples, ahead of the same render.
        std::vector<float> late(static_cast<size_t>(0.37 * kRate), 0.0f);
        late.insert(late.end(), render.begin(), render.end());
        auto quiet = render;
        for (auto& s : quiet)
            s *= 0.3f;
        auto loud = render;
        for (auto& s : loud)
            s *= 2.7f;
        // Far tighter than the gain checks: leading silence must drop out almost exactly, while a
        // change of gain only has to come close.
        EXPECT_NEAR(kvmatch::distance(t, late), base, 1e-6f) << name(inst);
        EXPECT_NEAR(kvmatch::distance(t, quiet), base, 2e-3f) << name(inst);
        EXPECT_NEAR(kvmatch::distance(t, loud), base, 2e-3f) << name(inst);

        // And the target's own leading silence and gain.
        kvmatch::Target shifted;
        std::string error;
        // 0.5 s of zeros, 24000 samples, then the target at half level, so trimming and level are
        // tested on the target's side too.
        std::vector<float> padded(static_cast<size_t>(0.5 * kRate), 0.0f);
        for (float s : t.samples)
            padded.push_back(0.5f * s);
        // ASSERT, so that a refusal stops the test instead of comparing against an empty target.
        ASSERT_TRUE(kvmatch::prepareTarget(padded, kRate, shifted, error));
        EXPECT_NEAR(kvmatch::distance(shifted, render), base, 2e-3f) << name(inst);
    }
}

struct Wrong
{
    const char* what;
    kv::Inst inst;
    // A slot within the instrument's parameters; the cases mix the shared kTune and kDecay with
    // each instrument's own slot enums.
    int slot;
    float value;       // plain value replacing the target's
    // The click and stick cases give the target a set value, so that the wrong value 0 is a real
    // change from it.
    float targetValue; // the target's, when not the default kit's (NaN: as the default kit)
};

// Each wrong setting must be far: well beyond the distance the noise alone
// gives (half as much again, and 0.03 more).
TEST(Distance, GrowsWithWhatProducersHear)
{
    const Wrong cases[] = {
        { "kick sweep too small", kv::Inst::kick, kv::KickSlot::kPitchAmt, 8.0f, kNaN },
        { "kick sweep too slow", kv::Inst::kick, kv::KickSlot::kPitchDecay, 0.2f, kNaN },
        { "kick tuned a semitone up", kv::Inst::kick, kv::kTune, 1.0f, kNaN },
        { "kick too short", kv::Inst::kick, kv::kDecay, 0.25f, kNaN },
        { "kick too long", kv::Inst::kick, kv::kDecay, 1.2f, kNaN },
        { "kick without its click", kv::Inst::kick, kv::KickSlot::kClick, 0.0f, 0.9f },
        { "kick too bassy", kv::Inst::kick, kv::KickSlot::kSub, 1.0f, kNaN },
        { "tom sweep too large", kv::Inst::tom, kv::TomSlot::kPitchAmt, 18.0f, kNaN },
        { "tom tuned down", kv::Inst::tom, kv::kTune, -2.0f, kNaN },
        { "tom too short", kv::Inst::tom, kv::kDecay, 0.3f, kNaN },
        { "snare without its stick", kv::Inst::snare, kv::SnareSlot::kStick, 0.0f, 1.0f },
        { "snare wires too short", kv::Inst::snare, kv::SnareSlot::kNoiseDecay, 0.08f, kNaN },
        { "snare without pitch drop", kv::Inst::snare, kv::SnareSlot::kPitchDrop, 0.0f, kNaN },
        { "clap with one burst", kv::Inst::clap, kv::ClapSlot::kBursts, 1.0f, kNaN },
        { "clap too long", kv::Inst::clap, kv::kDecay, 0.7f, kNaN },
        { "closed hat too long", kv::Inst::chat, kv::kDecay, 0.2f, kNaN },
        { "closed hat darker", kv::Inst::chat, kv::HatSlot::kTone, 0.0f, kNaN },
        { "open hat too short", kv::Inst::ohat, kv::kDecay, 0.4f, kNaN },
    };
    for (const auto& c : cases)
    {
        auto kit = defaultKit();
        if (!std::isnan(c.targetValue))
            kit.inst(kv::instIndex(c.inst))[c.slot] = c.targetValue;
        // Target at seed 5, every candidate at the default seed 1.
        const auto t = targetOf(kit, c.inst, 5);
        // The same settings under another seed: the floor that noise alone gives for this case.
        const float noise = distanceOf(t, kit, c.inst);
        auto wrong = kit;
        // Exactly one slot differs from the target's settings.
        wrong.inst(kv::instIndex(c.inst))[c.slot] = c.value;
        const float d = distanceOf(t, wrong, c.inst);
        // Both bounds must hold: with noise 0.1, d must exceed 0.15 (the 1.5 times bound, above
        // 0.13); with noise 0.02 the 0.03 margin decides and d must exceed 0.05.
        EXPECT_GT(d, 1.5f * noise) << c.what << ": " << d << " against the noise's " << noise;
        EXPECT_GT(d - noise, 0.03f) << c.what << ": " << d << " against the noise's " << noise;
    }
}

TEST(Distance, GrowsWithTheSizeOfAnError)
{
    const auto kit = defaultKit();
    const auto t = targetOf(kit, kv::Inst::tom, 5);
    // Starts from the noise-only distance, so the first decay must already be farther than that.
    float last = distanceOf(t, kit, kv::Inst::tom);
    for (float decay : { 0.8f, 1.2f, 2.0f })
    {
        auto p = kit;
        p.inst(kv::instIndex(kv::Inst::tom))[kv::kDecay] = decay;
        const float d = distanceOf(t, p, kv::Inst::tom);
        // Strictly increasing over decays 0.8, 1.2 and 2.0.
        EXPECT_GT(d, last) << "decay " << decay;
        last = d;
    }
}

TEST(Distance, PartsAddUpAndTheTargetsOwnFeaturesAreReused)
{
    const auto kit = defaultKit();
    const auto t = targetOf(kit, kv::Inst::kick, 2);
    // The target is analysed once; analyseLike measures each candidate with those same features,
    // so repeated comparisons do not repeat the target's analysis.
    const auto features = kvmatch::analyseTarget(t);
    auto p = kit;
    p.inst(0)[kv::kTune] = 3.0f;
    const auto render = kvmatch::renderMono(p, kv::Inst::kick, kRate, 1);
    const auto parts = kvmatch::distanceParts(features, kvmatch::analyseLike(render, features));
    // FLOAT_EQ allows a few units in the last place between the stored total and the sum of the
    // seven parts.
    EXPECT_FLOAT_EQ(parts.total,
                    parts.attack + parts.body + parts.tail + parts.longTail + parts.envelope + parts.pitch + parts.sweep);
    EXPECT_GT(parts.pitch, 0.0f) << "a kick is tonal: its pitch counts";
    EXPECT_GT(parts.sweep, 0.0f) << "a retuned kick sweeps elsewhere";

    // The sweep term follows the sweep's size and length where the pitch
    // track's long frames hardly see it, and grows the further they are off.
    float lastSweep = 0.0f;
    // Sweep sizes of 27, 20 and 10 semitones: each must give a larger sweep term than the one
    // before.
    for (float amount : { 27.0f, 20.0f, 10.0f })
    {
        auto s = kit;
        s.inst(0)[kv::KickSlot::kPitchAmt] = amount;
        const auto sweep = kvmatch::distanceParts(features, kvmatch::analyseLike(kvmatch::renderMono(s, kv::Inst::kick, kRate, 1), features));
        EXPECT_GT(sweep.sweep, lastSweep) << "sweep of " << amount << " semitones";
        lastSweep = sweep.sweep;
    }
    // Exact equality: distance() on the target must reach the same total as the features path, bit
    // for bit.
    EXPECT_EQ(parts.total, kvmatch::distance(t, render));
    EXPECT_GT(features.tonality, 0.5f);

    // A hat has no pitch to follow.
    const auto hat = kvmatch::analyseTarget(targetOf(kit, kv::Inst::chat, 2));
    EXPECT_EQ(hat.tonality, 0.0f);
}

TEST(Distance, SilentCandidateIsFarAndFinite)
{
    const auto t = targetOf(defaultKit(), kv::Inst::snare, 2);
    // 4800 samples, 0.1 s, of zeros; an empty candidate is checked as well, and neither may give
    // NaN or infinity.
    const float d = kvmatch::distance(t, std::vector<float>(4800, 0.0f));
    EXPECT_TRUE(std::isfinite(d));
    EXPECT_GT(d, 1.0f);
    EXPECT_TRUE(std::isfinite(kvmatch::distance(t, {})));
}

TEST(Measures, PitchAndDecayOfAKnownTone)
{
    std::vector<float> x(static_cast<size_t>(kRate));
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double>(i) / kRate;
        // The amplitude falls 1.5 decades every 0.6 s, so at 0.3 s it is 0.75 decades (15 dB)
        // down; the expectation ties decayTime to the 0.6 s point.
        x[i] = static_cast<float>(std::sin(2.0 * M_PI * 61.0 * t) * std::exp(-t * std::log(10.0) * 1.5 / 0.6 * 1.0));
    }
    // 30 dB down (1.5 decades of amplitude) at 0.6 s.
    EXPECT_NEAR(kvmatch::bodyPitch(x, kRate), 61.0, 0.3);
    EXPECT_NEAR(kvmatch::decayTime(x, kRate), 0.6, 0.025); // 10 ms blocks
}

} // namespace
