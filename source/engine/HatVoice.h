#pragma once
// Hi-hat, closed and open alike: a synth model (six detuned squares mixed with
// noise into a resonant band-pass and two high-pass stages) blended with a
// natural model (22 decaying sine partials over 2800..15400 Hz plus
// high-passed sizzle noise), with a stick tick added outside the mix.

#include "DrumVoice.h"

namespace kv
{

class HatVoice final : public DrumVoice
{
public:
    void trigger(const float* params, const HitInfo& info) override;
    float process(const float* params) override;
    bool active() const override;
    // The block path: every partial's sum for the block first, four samples at
    // a time, then the rest sample by sample; the same samples as process().
    int processBlock(const float* params, float* out, int n) override;

    static constexpr int kNumSquares = 6;
    static constexpr int kNumPartials = 22;
    static constexpr int kPartialLanes = (kNumPartials + 3) & ~3; // the partial bank padded to whole groups of four

    struct Partial
    {
        float phase = 0.0f;
        float inc = 0.0f; // cycles per sample; 0 for a partial at or above 0.45 * sr
        float env = 0.0f;
        float coef = 0.0f;
    };

    Partial partial(int i) const { return { bank.phase[i], bank.inc[i], bank.env[i], bank.coef[i] }; }
    float squareIncrement(int i) const { return squareInc[i]; }
    float squarePhaseOf(int i) const { return squarePhase[i]; }

private:
    static constexpr float kSquareBase[kNumSquares] = { 205.3f, 304.4f, 369.6f, 522.7f, 540.0f, 800.0f }; // Hz
    static constexpr float kPartialLow = 2800.0f; // Hz, bottom of the partial range at tune 0
    static constexpr float kPartialSpan = 5.5f;   // the range spans 2800..15400 Hz
    static constexpr float kSqrtPartials = 4.690416f; // sqrt(22)
    static constexpr std::uint32_t kPartialSeedOffset = 49573;
    static constexpr float kStickTime = 0.002f;      // s
    static constexpr float kSizzleCutoff = 7000.0f;  // Hz
    static constexpr float kStickCutoff = 5000.0f;   // Hz

    static constexpr int kChunk = 64; // samples per chunk of the block path

    // Up to n <= kChunk samples of the block path.
    int renderChunk(const float* params, float* out, int n);

    // Advances every partial one sample and writes sine times level per lane.
    void advancePartials(float* weighed);
    // Advances every partial n samples (n <= kChunk) and writes each
    // sample's partial sum, and the first and last partial's level after it.
    void partialBlock(float* sums, float* firstEnv, float* lastEnv, int n);
    // Advances phases and levels n samples without their sines.
    void skipPartials(int n);
    // Advances the six squares one sample and returns their mix.
    float stepSquares();
    // The squares' mix for n samples (n <= kChunk), advancing them.
    void squareBlock(float* sq, int n);
    // One sample of everything but the partials and the squares, given their sum and mix.
    float renderSample(const float* params, float partialSum, float sq);
    // active() with the first and last partial's level given.
    bool activeWith(float firstEnv, float lastEnv) const;

    float squarePhase[kNumSquares] {};
    float squareInc[kNumSquares] {};
    Env ampEnv, sizzleEnv, stickEnv;
    Svf metalBp;
    OnePole metalHp1, metalHp2, naturalHp1, naturalHp2, sizzleLp, stickLp;
    // The partials as parallel arrays, padded with silent lanes (increment,
    // level and decay 0) so they can be advanced four at a time.
    struct PartialBank
    {
        alignas(16) float phase[kPartialLanes] {};
        alignas(16) float inc[kPartialLanes] {};
        alignas(16) float env[kPartialLanes] {};
        alignas(16) float coef[kPartialLanes] {};
    };
    PartialBank bank;
};

} // namespace kv
