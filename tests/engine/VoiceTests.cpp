// The voice contract shared by all five voice classes, and the pitch and
// decay of the kick, snare and tom, measured on the voices' own output.

#include "AudioChecks.h"

#include "engine/ClapVoice.h"
#include "engine/TomVoice.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

using kv::Inst;
using namespace kvtest;

// The default rate for these tests. At this rate, 4800 samples is 0.1 s and 9600 samples is 0.2 s.
constexpr float kSr = 48000.0f;

// Names each instantiated case by the instrument's kitDefs id, using the enum value itself as the
// index.
std::string instName(const ::testing::TestParamInfo<Inst>& info)
{
    return kv::kitDefs()[static_cast<size_t>(info.param)].id;
}

// ---- contract of every voice ------------------------------------------------

class VoiceContract : public ::testing::TestWithParam<Inst>
{
protected:
    Inst inst() const { return GetParam(); }
    Block defaults() const { return defaultBlock(GetParam()); }
};

// Seed 0 must render the same 0.1 s as seed 1. Seed 2 must differ, which shows the seed does reach
// the output.
TEST_P(VoiceContract, SeedZeroGivesTheSameHitAsSeedOne)
{
    const Block p = defaults();
    const auto seed0 = renderVoice(inst(), kSr, p, hitInfo(0.8f, 0, 0.7f), 4800);
    const auto seed1 = renderVoice(inst(), kSr, p, hitInfo(0.8f, 1, 0.7f), 4800);
    const auto seed2 = renderVoice(inst(), kSr, p, hitInfo(0.8f, 2, 0.7f), 4800);
    EXPECT_EQ(seed0, seed1);
    EXPECT_NE(seed1, seed2);
}

// Even with variation at 0, seeds 11 and 12 must differ by more than 1e-4 at some sample.
TEST_P(VoiceContract, VariationZeroStillGivesEachSeedItsOwnNoise)
{
    const Block p = defaults();
    const auto a = renderVoice(inst(), kSr, p, hitInfo(1.0f, 11, 0.0f), 4800);
    const auto b = renderVoice(inst(), kSr, p, hitInfo(1.0f, 12, 0.0f), 4800);
    EXPECT_GT(maxAbsDifference(a, b), 1e-4f);
}

// The hit is followed for up to 0.2 s. It must last at least 64 samples and must end within that
// span.
TEST_P(VoiceContract, StaysActiveForAtLeast64SamplesEvenWhenSilent)
{
    // All parameters 0 and velocity 0: every envelope dies at once, so only
    // the minimum activity (or a voice's own strike or echo) keeps it alive.
    const Block zeros {};
    auto v = kv::makeVoice(inst());
    v->prepare(kSr);
    v->trigger(zeros.data(), hitInfo(0.0f, 7));
    const int n = activeLength(*v, zeros.data(), 9600);
    EXPECT_GE(n, 64);
    EXPECT_LE(n, 9600) << "a silent hit must end";
}

TEST_P(VoiceContract, NothingButTheMinimumActivityHoldsAMutedVoice)
{
    // The kick's and tom's modes ring on by themselves; at 200 Hz, tuned up
    // an octave, every mode sits above 0.45 * sr and is muted.
    const bool muteModes = inst() == Inst::kick || inst() == Inst::tom;
    // At 200 Hz the muted-mode limit is 0.45 * 200 = 90 Hz. The other voices keep the normal rate
    // with tune 0.
    const float sr = muteModes ? 200.0f : kSr;
    Block zeros {};
    zeros[kv::kTune] = muteModes ? 12.0f : 0.0f;
    auto v = kv::makeVoice(inst());
    v->prepare(sr);
    v->trigger(zeros.data(), hitInfo(0.0f, 7));
    // The clap also waits for its second pair of hands.
    const auto* clap = dynamic_cast<const kv::ClapVoice*>(v.get());
    // dynamic_cast yields null for every voice but the clap. The other voices must therefore last
    // exactly 64 samples, and the clap lasts 64 plus its handsDelay().
    const int expected = 64 + (clap ? clap->handsDelay() : 0);
    EXPECT_EQ(activeLength(*v, zeros.data(), 9600), expected);
}

// Blend 0 and blend 1 must differ by more than 0.01 at some sample within the first 0.1 s.
TEST_P(VoiceContract, SynthAndNaturalEndsSoundDifferent)
{
    Block synth = defaults(), natural = defaults();
    synth[kv::kBlend] = 0.0f;
    natural[kv::kBlend] = 1.0f;
    const auto a = renderVoice(inst(), kSr, synth, hitInfo(1.0f, 5), 4800);
    const auto b = renderVoice(inst(), kSr, natural, hitInfo(1.0f, 5), 4800);
    EXPECT_GT(maxAbsDifference(a, b), 0.01f);
}

TEST_P(VoiceContract, BlendIsLiveExceptForTheClap)
{
    // Switch blend from 0 to 1 after 1000 samples of a ringing hit.
    Block p = defaults();
    p[kv::kBlend] = 0.0f;
    auto steady = kv::makeVoice(inst());
    auto switched = kv::makeVoice(inst());
    steady->prepare(kSr);
    switched->prepare(kSr);
    steady->trigger(p.data(), hitInfo(1.0f, 9));
    switched->trigger(p.data(), hitInfo(1.0f, 9));
    Block moved = p;
    moved[kv::kBlend] = 1.0f;
    std::vector<float> a, b;
    for (int i = 0; i < 2000; ++i)
    {
        a.push_back(steady->process(p.data()));
        // The switched voice gets the blend-1 block from sample 1000 on. A first difference of
        // exactly 1000 means blend is read on every process() call and acts on that very sample.
        b.push_back(switched->process(i < 1000 ? p.data() : moved.data()));
    }
    if (inst() == Inst::clap)
        EXPECT_EQ(a, b) << "the clap takes blend at the trigger only";
    else
        EXPECT_EQ(firstDifference(a, b), 1000u);
}

// A 7-semitone note offset in the hit info must change the tom's output and leave every other
// voice's output sample-for-sample the same.
TEST_P(VoiceContract, OnlyTheTomFollowsTheSemitoneOffset)
{
    const Block p = defaults();
    const auto plain = renderVoice(inst(), kSr, p, hitInfo(1.0f, 3, 0.0f, 0.0f), 2400);
    const auto shifted = renderVoice(inst(), kSr, p, hitInfo(1.0f, 3, 0.0f, 7.0f), 2400);
    if (inst() == Inst::tom)
        EXPECT_NE(plain, shifted);
    else
        EXPECT_EQ(plain, shifted);
}

TEST_P(VoiceContract, ReleaseFadesWithASixMillisecondTimeConstant)
{
    const Block p = defaults();
    auto plain = kv::makeVoice(inst());
    auto faded = kv::makeVoice(inst());
    plain->prepare(kSr);
    faded->prepare(kSr);
    plain->trigger(p.data(), hitInfo(1.0f, 4));
    faded->trigger(p.data(), hitInfo(1.0f, 4));
    // Both voices must agree for 200 samples before the release, so any later gap comes from the
    // fade alone.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(plain->process(p.data()), faded->process(p.data()));
    faded->release();
    EXPECT_TRUE(faded->releasing);
    // The per-sample fade factor for a 6 ms time constant is exp(-1 / 288), about 0.99653. After
    // the 960 samples checked (20 ms, about 3.3 time constants) the gain is about 0.036.
    const double coef = std::exp(-1.0 / (0.006 * kSr));
    for (int n = 1; n <= 960; ++n)
    {
        const float x = plain->process(p.data());
        const float y = faded->process(p.data());
        const double expected = x * std::pow(coef, n);
        // The tolerance is 1e-6 absolute plus 1e-4 of the unfaded sample, so quiet samples are
        // held to near-exact values.
        ASSERT_NEAR(y, expected, 1e-6 + 1e-4 * std::fabs(x)) << "sample " << n << " after the release";
    }
}

// Retriggers a voice that is already releasing. The public fields releasing, fadeGain, age and
// velocity must all be back to a fresh hit's values, with velocity taken from the new hit info.
TEST_P(VoiceContract, ARetriggerStartsAFreshHit)
{
    Block p = defaults();
    auto v = kv::makeVoice(inst());
    v->prepare(kSr);
    v->trigger(p.data(), hitInfo(1.0f, 4));
    for (int i = 0; i < 500; ++i)
        v->process(p.data());
    v->release();
    v->process(p.data());
    v->trigger(p.data(), hitInfo(0.5f, 8));
    EXPECT_FALSE(v->releasing);
    EXPECT_EQ(v->fadeGain, 1.0f);
    EXPECT_EQ(v->age, 0.0f);
    EXPECT_EQ(v->velocity, 0.5f);
    EXPECT_TRUE(v->active());
}

// Each test runs once for each of the six instruments, named through instName.
INSTANTIATE_TEST_SUITE_P(AllInstruments, VoiceContract,
                         ::testing::Values(Inst::kick, Inst::snare, Inst::clap, Inst::tom, Inst::chat, Inst::ohat),
                         instName);

// A hat is freed within about 55 ms of a release (6 ms down to 0.0001); the
// other voices keep running on their own envelopes behind the silent fade.
TEST(VoiceRelease, HatEndsWithinFiftyFiveMillisecondsWhileAKickRunsOn)
{
    Block hat = defaultBlock(Inst::ohat);
    auto h = kv::makeVoice(Inst::ohat);
    h->prepare(kSr);
    h->trigger(hat.data(), hitInfo(1.0f, 2));
    h->release();
    // A 6 ms time constant falls to 0.0001 in ln(10000) time constants, about 9.21 of them, which
    // is about 55.3 ms or 2653 samples. The bounds are 2592 and 2688 samples.
    const int hatLength = activeLength(*h, hat.data(), 48000);
    EXPECT_GE(hatLength, static_cast<int>(0.054 * kSr));
    EXPECT_LE(hatLength, static_cast<int>(0.056 * kSr));

    Block kick = defaultBlock(Inst::kick);
    auto k = kv::makeVoice(Inst::kick);
    k->prepare(kSr);
    k->trigger(kick.data(), hitInfo(1.0f, 2));
    k->release();
    // The released kick must still be active after 0.3 s, which is 14400 samples.
    EXPECT_GT(activeLength(*k, kick.data(), 48000), static_cast<int>(0.3 * kSr));
}

// ---- pitch ------------------------------------------------------------------

// Settings under which a voice's synth model is a pure, noise-free tone.
Block pureSynth(Inst inst)
{
    // Blend 0 picks the synth model. The slots are then set by raw index, named in the trailing
    // comments.
    Block p = defaultBlock(inst);
    p[kv::kBlend] = 0.0f;
    switch (inst)
    {
        case Inst::kick: p[9] = 0.0f; p[11] = 0.0f; break;                 // pitchAmt, click
        case Inst::snare: p[10] = 0.0f; p[13] = 0.0f; p[16] = 0.0f; break; // snappy, stick, pitchDrop
        case Inst::tom: p[9] = 0.0f; p[11] = 0.0f; p[13] = 0.0f; break;    // pitchAmt, stick, noise
        default: break;
    }
    return p;
}

struct TomNote
{
    float tune;
    float semitones;
};

void PrintTo(const TomNote& n, std::ostream* os) { *os << "tune " << n.tune << ", note offset " << n.semitones; }

class TomPitch : public ::testing::TestWithParam<TomNote>
{
};

TEST_P(TomPitch, BaseFrequencyIs110HzShiftedByTuneAndNoteOffset)
{
    const TomNote note = GetParam();
    Block p = pureSynth(Inst::tom);
    p[kv::kTune] = note.tune;
    // semitones() turns the summed tune and note offset into a ratio on the 110 Hz base.
    const double expected = 110.0 * semitones(note.tune + note.semitones);

    kv::TomVoice v;
    v.prepare(kSr);
    v.trigger(p.data(), hitInfo(1.0f, 21, 0.0f, note.semitones));
    // baseFrequency() is checked right after the trigger, within 1e-5 of the expected value,
    // before any sample is rendered.
    EXPECT_NEAR(v.baseFrequency(), expected, expected * 1e-5);

    std::vector<float> out(static_cast<size_t>(0.4f * kSr));
    for (auto& x : out)
        x = v.process(p.data());
    // Measures from sample 960 (20 ms) to 0.4 s, and the result must be within 0.1 %.
    EXPECT_NEAR(zeroCrossingHz(out, kSr, 960, out.size()), expected, expected * 0.001);
}

INSTANTIATE_TEST_SUITE_P(SixNotesAndTune, TomPitch,
                         ::testing::Values(TomNote { 0, -7 }, TomNote { 0, -4 }, TomNote { 0, 0 }, TomNote { 0, 3 },
                                           TomNote { 0, 5 }, TomNote { 0, 8 }, TomNote { 3, 5 },
                                           TomNote { -12, -7 }));

TEST(KickPitch, BodyRestsAt50HzShiftedByTune)
{
    for (float tune : { -12.0f, 0.0f, 7.0f, 12.0f })
    {
        Block p = pureSynth(Inst::kick);
        p[kv::kTune] = tune;
        const auto out = renderVoice(Inst::kick, kSr, p, hitInfo(1.0f, 3), static_cast<int>(0.5f * kSr));
        const double expected = 50.0 * semitones(tune);
        // With pitchAmt 0 there is no glide, so the crossings are counted from sample 0 over the
        // whole 0.5 s, within 0.2 %.
        EXPECT_NEAR(zeroCrossingHz(out, kSr, 0, out.size()), expected, expected * 0.002) << "tune " << tune;
    }
}

TEST(KickPitch, PitchEnvelopeGlidesDownToTheBasePitch)
{
    // pitchAmt 12 doubles the pitch at the start; the excess decays with a
    // time constant of pitchDecay (60 dB in 6.9 * pitchDecay), so the body
    // has run f0 * (t + tau * (1 - exp(-t / tau))) cycles by time t.
    const double f0 = 50.0, tau = 0.1;
    Block p = pureSynth(Inst::kick);
    p[9] = 12.0f;                    // pitchAmt
    p[10] = static_cast<float>(tau); // pitchDecay
    p[13] = 0.0f;                    // no sub under the body
    p[kv::kDecay] = 3.0f;
    const auto out = renderVoice(Inst::kick, kSr, p, hitInfo(1.0f, 3), static_cast<int>(1.2f * kSr));

    // A fall of 60 dB is a factor of 1000. Spread over 6.9 * tau, this gives an e-folding time of
    // 6.9 * tau / ln 1000, about 0.0999 s for tau = 0.1.
    const double effectiveTau = 6.9 * tau / std::log(1000.0);
    int cycle = 0;
    for (size_t i = 1; i < out.size() && cycle < 20; ++i)
    {
        if (out[i - 1] < 0.0f && out[i] >= 0.0f)
        {
            ++cycle;
            // Linear interpolation between the two samples places the crossing. For example, -0.2
            // followed by 0.6 puts it 0.25 of a sample after i - 1.
            const double t = (static_cast<double>(i - 1) + out[i - 1] / static_cast<double>(out[i - 1] - out[i])) / kSr;
            // The frequency is f0 * (1 + exp(-t / tau)). Its integral gives the expected number of
            // cycles run, and each rising crossing must fall within 0.02 of a whole cycle.
            const double cycles = f0 * (t + effectiveTau * (1.0 - std::exp(-t / effectiveTau)));
            EXPECT_NEAR(cycles, cycle, 0.02) << "rising crossing " << cycle << " at " << t << " s";
        }
    }
    // All 20 crossings must be found in the 1.2 s render. The glide must then have settled to
    // within 0.05 Hz of 50 Hz between 0.8 s and the end.
    EXPECT_EQ(cycle, 20);
    EXPECT_NEAR(zeroCrossingHz(out, kSr, static_cast<size_t>(0.8f * kSr), out.size()), f0, 0.05);
}

// Spectral peak of a ringing hit, late enough for pitch glides to have settled.
struct PeakCase
{
    const char* name;
    Inst inst;
    std::vector<std::pair<int, float>> settings; // slot, value
    float semitones;
    double expectedHz;
};

void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

class SpectralPeak : public ::testing::TestWithParam<PeakCase>
{
};

TEST_P(SpectralPeak, SitsAtTheModelsFundamental)
{
    const PeakCase& c = GetParam();
    Block p = defaultBlock(c.inst);
    for (const auto& [slot, value] : c.settings)
        p[static_cast<size_t>(slot)] = value;
    const auto out = renderVoice(c.inst, kSr, p, hitInfo(1.0f, 17, 0.0f, c.semitones), static_cast<int>(0.5f * kSr));
    // Skips the first 0.1 s and searches only between 0.8 and 1.25 times the expected frequency.
    // For example, 50 Hz is searched from 40 to 62.5 Hz.
    const double peak = spectralPeakHz(out, kSr, static_cast<size_t>(0.1f * kSr), out.size(), 0.8 * c.expectedHz,
                                       1.25 * c.expectedHz);
    // The peak must be within 0.5 % of the expected frequency.
    EXPECT_NEAR(peak, c.expectedHz, 0.005 * c.expectedHz);
}

INSTANTIATE_TEST_SUITE_P(
    Voices, SpectralPeak,
    ::testing::Values(
        PeakCase { "KickNatural", Inst::kick, { { kv::kBlend, 1.0f } }, 0.0f, 50.0 },
        PeakCase { "KickNaturalTunedUpAnOctave", Inst::kick, { { kv::kBlend, 1.0f }, { kv::kTune, 12.0f } }, 0.0f,
                   100.0 },
        // The snare's modes sit 5 % above its 180 Hz body pitch. Slots 13, 14
        // and 15 are stick, wires and ring; 16 is the synth pitch drop, 10 snappy.
        PeakCase { "SnareNatural", Inst::snare,
                   { { kv::kBlend, 1.0f }, { 14, 0.0f }, { 13, 0.0f }, { 15, 1.0f }, { kv::kDecay, 1.0f } }, 0.0f,
                   1.05 * 180.0 },
        PeakCase { "SnareNaturalFollowsTuneButNotPitchDrop", Inst::snare,
                   { { kv::kBlend, 1.0f }, { 14, 0.0f }, { 13, 0.0f }, { 15, 1.0f }, { kv::kDecay, 1.0f },
                     { kv::kTune, 5.0f }, { 16, 24.0f } },
                   0.0f, 1.05 * 180.0 * semitones(5.0) },
        PeakCase { "SnareSynth", Inst::snare,
                   { { kv::kBlend, 0.0f }, { 10, 0.0f }, { 13, 0.0f }, { 16, 0.0f }, { kv::kDecay, 1.0f } }, 0.0f,
                   180.0 },
        PeakCase { "TomNatural", Inst::tom, { { kv::kBlend, 1.0f } }, 0.0f, 110.0 },
        PeakCase { "TomNaturalLowNote", Inst::tom, { { kv::kBlend, 1.0f } }, -7.0f, 110.0 * semitones(-7.0) }),
    [](const ::testing::TestParamInfo<PeakCase>& info) { return std::string(info.param.name); });

TEST(VoicePitch, ModesAtOrAboveFortyFivePercentOfTheRateAreSilent)
{
    // Natural tom and snare with stick and wires off are their modes alone;
    // tuned so that the lowest mode sits just above or below 0.45 * sr.
    const float sr = 22050.0f;
    for (Inst inst : { Inst::tom, Inst::snare })
        for (double ratio : { 0.46, 0.44 })
        {
            SCOPED_TRACE(testing::Message() << kv::kitDefs()[static_cast<size_t>(inst)].id << " at " << ratio << " sr");
            Block p = defaultBlock(inst);
            p[kv::kBlend] = 1.0f;
            float semis = 0.0f;
            if (inst == Inst::tom)
            {
                p[11] = 0.0f; // stick
                p[9] = 0.0f;  // no pitch glide, which would start the modes sharp
                // The tom is moved by the note offset. For ratio 0.46 the offset is 12 *
                // log2(10143 / 110), about 78.3 semitones.
                semis = static_cast<float>(12.0 * std::log2(ratio * sr / 110.0));
            }
            else
            {
                p[13] = 0.0f; // stick
                p[14] = 0.0f; // wires
                // The snare is moved through tune instead, starting from its lowest mode at 1.05 *
                // 180 = 189 Hz.
                p[kv::kTune] = static_cast<float>(12.0 * std::log2(ratio * sr / (1.05 * 180.0)));
            }
            const auto out = renderVoice(inst, sr, p, hitInfo(1.0f, 3, 0.0f, semis), 2205);
            if (ratio > 0.45)
            {
                // Above the limit the output must be exactly zero over the 2205 samples (0.1 s).
                // Below it the output must reach 1e-3 and stay finite.
                EXPECT_EQ(peakAbs(out), 0.0f);
            }
            else
            {
                EXPECT_GT(peakAbs(out), 1e-3f);
                EXPECT_TRUE(allFinite(out));
            }
        }
}

TEST(VoicePitch, VariationZeroKeepsPitchAndDecayFixedAcrossSeeds)
{
    for (Inst inst : { Inst::kick, Inst::snare, Inst::tom })
    {
        SCOPED_TRACE(kv::kitDefs()[static_cast<size_t>(inst)].id);
        const Block p = pureSynth(inst);
        const int n = static_cast<int>(0.2f * kSr);
        // pureSynth leaves no noise, so seeds 3 and 4 must render identically at variation 0. At
        // variation 1 they must differ, so variation alone carries the seed into pitch and decay.
        EXPECT_EQ(renderVoice(inst, kSr, p, hitInfo(1.0f, 3, 0.0f), n), renderVoice(inst, kSr, p, hitInfo(1.0f, 4, 0.0f), n));
        EXPECT_NE(renderVoice(inst, kSr, p, hitInfo(1.0f, 3, 1.0f), n), renderVoice(inst, kSr, p, hitInfo(1.0f, 4, 1.0f), n));
    }
}

// ---- decay --------------------------------------------------------------------

struct DecayCase
{
    const char* name;
    Inst inst;
    std::vector<std::pair<int, float>> settings;
    double expectedSeconds;
    double refSeconds;    // start of the measurement, after the attack
    double windowSeconds; // RMS window
};

void PrintTo(const DecayCase& c, std::ostream* os) { *os << c.name; }

class DecayTime : public ::testing::TestWithParam<DecayCase>
{
};

TEST_P(DecayTime, FallsSixtyDecibelsInTheDecayTime)
{
    const DecayCase& c = GetParam();
    Block p = pureSynth(c.inst);
    for (const auto& [slot, value] : c.settings)
        p[static_cast<size_t>(slot)] = value;
    // Renders long enough to pass 1.5 times the expected decay. For KickBody this is 0.04 + 0.825
    // + 0.1 = 0.965 s, or 46320 samples.
    const int n = static_cast<int>((c.refSeconds + 1.5 * c.expectedSeconds + 0.1) * kSr);
    const auto out = renderVoice(c.inst, kSr, p, hitInfo(1.0f, 13), n);
    // decayTime60 measures from refSeconds with the case's RMS window, and the result must be
    // within 5 % of the expected time.
    EXPECT_NEAR(decayTime60(out, kSr, c.refSeconds, c.windowSeconds), c.expectedSeconds, 0.05 * c.expectedSeconds);
}

INSTANTIATE_TEST_SUITE_P(
    Voices, DecayTime,
    ::testing::Values(
        // On top of the pure synth settings: kick sub and punch off, snare
        // body full, a single clap burst, hat stick off.
        DecayCase { "KickBody", Inst::kick, { { 13, 0.0f }, { 16, 0.0f }, { kv::kDecay, 0.55f } }, 0.55, 0.04, 0.04 },
        DecayCase { "SnareBody", Inst::snare, { { 9, 1.0f }, { kv::kDecay, 0.5f } }, 0.5, 0.06, 0.03 },
        DecayCase { "TomShort", Inst::tom, { { kv::kDecay, 0.6f } }, 0.6, 0.04, 0.04 },
        DecayCase { "TomLong", Inst::tom, { { kv::kDecay, 1.5f } }, 1.5, 0.04, 0.04 },
        DecayCase { "ClapTail", Inst::clap, { { 9, 1.0f }, { kv::kDecay, 0.8f } }, 0.8, 0.04, 0.02 },
        DecayCase { "ClosedHatMetal", Inst::chat, { { 12, 0.0f }, { kv::kDecay, 0.3f } }, 0.3, 0.02, 0.01 },
        DecayCase { "OpenHatMetal", Inst::ohat, { { 12, 0.0f }, { kv::kDecay, 0.8f } }, 0.8, 0.03, 0.02 }),
    [](const ::testing::TestParamInfo<DecayCase>& info) { return std::string(info.param.name); });

} // namespace
