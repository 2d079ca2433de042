#include "HatVoice.h"

#include "SimdMath.h"

#include <algorithm>

namespace kv
{

void HatVoice::trigger(const float* params, const HitInfo& info)
{
    startHit(info);
    const float sr = sampleRate;
    const float var = info.variation;
    const float tune = params[kTune];
    const float decay = params[kDecay];
    const float tone = params[HatSlot::kTone];
    const float sizzle = params[HatSlot::kSizzle];
    const float stick = params[HatSlot::kStick];
    const float ring = params[HatSlot::kRing];
    const float spread = params[HatSlot::kSpread];

    const float b1 = rng.bipolar();
    const float b2 = rng.bipolar();
    const float P = semitoneRatio(tune + 0.25f * var * b1);
    const float D = decay * (1.0f + 0.15f * var * b2);

    const float sp = 0.5f * (spread - 0.5f);
    for (int i = 0; i < kNumSquares; ++i)
        squareInc[i] = kSquareBase[i] * P * (1.0f + static_cast<float>(i) * sp / 5.0f) / sr;
    for (int i = 0; i < kNumSquares; ++i)
        squarePhase[i] = rng.uniform();

    ampEnv.set(1.0f, decayCoef(D, sr));
    metalBp.setup(P * (6500.0f + 4500.0f * tone), 2.0f - 1.96f * clamp01(0.2f + 0.6f * ring), sr);
    metalBp.clear();
    const float hpCoef = onePoleCoef(2500.0f + 8500.0f * tone, sr);
    metalHp1.q = hpCoef;
    metalHp2.q = hpCoef;
    naturalHp1.q = hpCoef;
    naturalHp2.q = hpCoef;

    // The partial set depends only on spread (and tune): its own generator is
    // seeded from the spread value, the hit generator adds jitter and phases.
    Rng pg;
    const int partialSeed = static_cast<int>(1000.0f * spread) + static_cast<int>(kPartialSeedOffset);
    pg.x = partialSeed < 2 ? 1u : static_cast<std::uint32_t>(partialSeed);
    for (int i = 0; i < kNumPartials; ++i)
    {
        Partial p;
        float fp = P * kPartialLow * std::pow(kPartialSpan, (pg.uniform() + static_cast<float>(i)) / 22.0f);
        const float jitter = 1.0f + 0.01f * var * rng.bipolar();
        p.phase = rng.uniform();
        fp = fp * (1.0f + 0.15f * (spread - 0.5f) * pg.bipolar()) * jitter;
        p.inc = fp < kModeLimit * sr ? fp / sr : 0.0f;
        p.env = (0.35f + 0.65f * pg.uniform()) / kSqrtPartials;
        const float Ti = D * (0.35f + 0.9499999f * pg.uniform()) * (0.6f + 0.8f * ring);
        p.coef = decayCoef(Ti, sr);
        bank.phase[i] = p.phase;
        bank.inc[i] = p.inc;
        bank.env[i] = p.env;
        bank.coef[i] = p.coef;
    }

    sizzleEnv.set(sizzle, decayCoef(1.1f * D, sr));
    sizzleLp.q = onePoleCoef(std::min(0.49f * sr, kSizzleCutoff), sr);
    stickEnv.set((0.3f + 0.7f * velocity) * stick, decayCoef(kStickTime, sr));
    stickLp.q = onePoleCoef(std::min(0.49f * sr, kStickCutoff), sr);
}

float HatVoice::process(const float* params)
{
    // Partials four at a time: advance the phase, take the sine, weigh it by
    // the level before this sample's decay. Muted partials (increment 0) keep
    // their phase and add nothing, but their level decays like any other, so
    // that active() never waits on a partial that cannot be heard. The
    // products are then summed in partial order.
    alignas(16) float weighed[kPartialLanes];
    advancePartials(weighed);
    float partialSum = 0.0f;
    for (int i = 0; i < kNumPartials; ++i)
        if (bank.inc[i] > 0.0f)
            partialSum += weighed[i];
    return renderSample(params, partialSum, stepSquares());
}

int HatVoice::processBlock(const float* params, float* out, int n)
{
    return renderInChunks(out, n, kChunk, [&](float* o, int m) { return renderChunk(params, o, m); });
}

int HatVoice::renderChunk(const float* params, float* out, int n)
{
    const PartialBank start = bank;
    float squaresStart[kNumSquares];
    std::copy(squarePhase, squarePhase + kNumSquares, squaresStart);
    alignas(16) float sums[kChunk];
    float firstEnv[kChunk], lastEnv[kChunk], sq[kChunk];
    partialBlock(sums, firstEnv, lastEnv, n);
    squareBlock(sq, n);
    for (int j = 0; j < n; ++j)
    {
        out[j] = renderSample(params, sums[j], sq[j]);
        if (!activeWith(firstEnv[j], lastEnv[j]))
        {
            // Stopped inside the block: the partials and squares must stand
            // where j + 1 samples left them.
            bank = start;
            skipPartials(j + 1);
            std::copy(squaresStart, squaresStart + kNumSquares, squarePhase);
            for (int t = 0; t <= j; ++t)
                stepSquares();
            return j + 1;
        }
    }
    return n;
}

float HatVoice::renderSample(const float* params, float partialSum, float sq)
{
    age += 1.0f;
    const float blend = params[kBlend];
    const float metal = params[HatSlot::kMetal];
    const float z = noise();

    const float x = metal * sq + 0.7f * (1.0f - metal) * z;
    metalBp.tick(x);
    const float bp = metalBp.bp;
    const float t1 = bp - metalHp1.tick(bp);
    const float t2 = t1 - metalHp2.tick(t1);

    const float a = ampEnv.next();

    const float ls = sizzleLp.tick(z);
    const float s = sizzleEnv.next();
    const float y = 1.4f * partialSum + 0.6f * s * (z - ls);
    const float y1 = y - naturalHp1.tick(y);
    const float natural = y1 - naturalHp2.tick(y1);

    const float lk = stickLp.tick(z);
    const float sk = stickEnv.next();
    return applyFade((1.0f - blend) * 7.0f * a * t2 + blend * 1.4f * natural + 0.8f * sk * lk);
}

namespace
{
// The squares' mix for each count of squares in their low half: from -1 (none) to +1 (all six).
constexpr float squareMix(int below) { return static_cast<float>(below - (6 - below)) / 6.0f; }
constexpr float kSquareMix[7] = { squareMix(0), squareMix(1), squareMix(2), squareMix(3),
                                  squareMix(4), squareMix(5), squareMix(6) };
} // namespace

float HatVoice::stepSquares()
{
    int below = 0;
    for (int i = 0; i < kNumSquares; ++i)
    {
        float p = squarePhase[i] + squareInc[i];
        if (p >= 1.0f)
            p -= 1.0f;
        squarePhase[i] = p;
        below += p < 0.5f ? 1 : 0;
    }
    return kSquareMix[below];
}

void HatVoice::squareBlock(float* sq, int n)
{
    static_assert(kNumSquares == 6, "two groups of four lanes, two of them idle");
#if KORVANE_SIMD_SSE2
    // The six phases in two registers; the idle lanes sit at 0.5 with no
    // increment, so they never wrap and never count as the low half.
    alignas(16) float phase[8] = { squarePhase[0], squarePhase[1], squarePhase[2], squarePhase[3],
                                   squarePhase[4], squarePhase[5], 0.5f, 0.5f };
    alignas(16) const float inc[8] = { squareInc[0], squareInc[1], squareInc[2], squareInc[3],
                                       squareInc[4], squareInc[5], 0.0f, 0.0f };
    static constexpr int kBits[16] = { 0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4 };
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 incA = _mm_load_ps(inc);
    const __m128 incB = _mm_load_ps(inc + 4);
    __m128 a = _mm_load_ps(phase);
    __m128 b = _mm_load_ps(phase + 4);
    for (int j = 0; j < n; ++j)
    {
        a = _mm_add_ps(a, incA);
        a = _mm_sub_ps(a, _mm_and_ps(_mm_cmpge_ps(a, one), one)); // p - 1 on a wrap, p - 0 otherwise
        b = _mm_add_ps(b, incB);
        b = _mm_sub_ps(b, _mm_and_ps(_mm_cmpge_ps(b, one), one));
        const int below = kBits[_mm_movemask_ps(_mm_cmplt_ps(a, half))] + kBits[_mm_movemask_ps(_mm_cmplt_ps(b, half))];
        sq[j] = kSquareMix[below];
    }
    _mm_store_ps(phase, a);
    _mm_store_ps(phase + 4, b);
    std::copy(phase, phase + kNumSquares, squarePhase);
#else
    for (int j = 0; j < n; ++j)
        sq[j] = stepSquares();
#endif
}

void HatVoice::advancePartials(float* weighed)
{
#if KORVANE_SIMD_SSE2
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 twoPi = _mm_set1_ps(kTwoPi);
    for (int i = 0; i < kPartialLanes; i += 4)
    {
        const __m128 inc = _mm_load_ps(bank.inc + i);
        __m128 ph = _mm_add_ps(_mm_load_ps(bank.phase + i), inc);
        ph = _mm_sub_ps(ph, _mm_and_ps(_mm_cmpge_ps(ph, one), one)); // p - 1 on a wrap, p - 0 otherwise
        _mm_store_ps(bank.phase + i, ph);
        const __m128 env = _mm_load_ps(bank.env + i);
        _mm_store_ps(weighed + i, _mm_mul_ps(sin4(_mm_mul_ps(twoPi, ph)), env));
        _mm_store_ps(bank.env + i, _mm_mul_ps(env, _mm_load_ps(bank.coef + i)));
    }
#else
    for (int i = 0; i < kPartialLanes; ++i)
    {
        if (!(bank.inc[i] > 0.0f))
        {
            bank.env[i] *= bank.coef[i];
            continue;
        }
        float p = bank.phase[i] + bank.inc[i];
        if (p >= 1.0f)
            p -= 1.0f;
        bank.phase[i] = p;
        weighed[i] = std::sin(kTwoPi * p) * bank.env[i];
        bank.env[i] *= bank.coef[i];
    }
#endif
}

void HatVoice::partialBlock(float* sums, float* firstEnv, float* lastEnv, int n)
{
    constexpr int kLast = kNumPartials - 1;
#if KORVANE_SIMD_SSE2
    // Each group of four partials takes the steps of advancePartials (to the
    // bit) over the block; the products, transposed four samples at a time so
    // that each register holds one partial over four samples, are then added
    // to four running sums in partial order. A muted partial adds +0 instead
    // of being skipped: a sum that starts at +0 never becomes -0, so adding a
    // zero leaves it unchanged.
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 twoPi = _mm_set1_ps(kTwoPi);
    constexpr int kGroups = kPartialLanes / 4;
    // Per group: which lanes sound, and the level's per-sample multiplier
    // (muted lanes decay too; the spare lanes hold level 0 and multiplier 0).
    __m128 sounding[kGroups], levelCoef[kGroups];
    for (int g = 0; g < kGroups; ++g)
    {
        sounding[g] = _mm_cmpgt_ps(_mm_load_ps(bank.inc + 4 * g), zero);
        levelCoef[g] = _mm_load_ps(bank.coef + 4 * g);
    }
    // The whole block per group first: the phase is the only dependency from
    // sample to sample, so the sines overlap. The sums after that form one
    // short chain per four samples instead of one long chain per block.
    alignas(16) float w[kGroups][kChunk + 3][4];
    // The levels active() reads, sample by sample: the same products as the lanes take.
    const auto levels = [this, n](int i, float* out) {
        const float c = bank.coef[i];
        float e = bank.env[i];
        for (int t = 0; t < n; ++t)
        {
            e = e * c;
            out[t] = e;
        }
    };
    levels(0, firstEnv);
    levels(kLast, lastEnv);
    // The last group holds two partials; its two spare lanes (increment 0,
    // masked out) need no sine.
    static_assert(kNumPartials % 4 == 2, "the last group is half full");
    static_assert(kGroups % 2 == 0, "groups run in pairs");
    // Two groups at a time: their phase chains are independent, so each
    // covers the other's latency.
    const auto runPair = [&](int g, auto sineB) {
        const int i = 4 * g;
        const __m128 incA = _mm_load_ps(bank.inc + i);
        const __m128 incB = _mm_load_ps(bank.inc + i + 4);
        __m128 phA = _mm_load_ps(bank.phase + i);
        __m128 phB = _mm_load_ps(bank.phase + i + 4);
        __m128 envA = _mm_load_ps(bank.env + i);
        __m128 envB = _mm_load_ps(bank.env + i + 4);
        for (int t = 0; t < n; ++t)
        {
            phA = _mm_add_ps(phA, incA);
            phA = _mm_sub_ps(phA, _mm_and_ps(_mm_cmpge_ps(phA, one), one)); // p - 1 on a wrap, p - 0 otherwise
            phB = _mm_add_ps(phB, incB);
            phB = _mm_sub_ps(phB, _mm_and_ps(_mm_cmpge_ps(phB, one), one));
            _mm_store_ps(w[g][t], _mm_and_ps(sounding[g], _mm_mul_ps(sin4(_mm_mul_ps(twoPi, phA)), envA)));
            _mm_store_ps(w[g + 1][t], _mm_and_ps(sounding[g + 1], _mm_mul_ps(sineB(_mm_mul_ps(twoPi, phB)), envB)));
            envA = _mm_mul_ps(envA, levelCoef[g]);
            envB = _mm_mul_ps(envB, levelCoef[g + 1]);
        }
        for (int t = n; t < ((n + 3) & ~3); ++t)
        {
            _mm_store_ps(w[g][t], zero);
            _mm_store_ps(w[g + 1][t], zero);
        }
        _mm_store_ps(bank.phase + i, phA);
        _mm_store_ps(bank.phase + i + 4, phB);
        _mm_store_ps(bank.env + i, envA);
        _mm_store_ps(bank.env + i + 4, envB);
    };
    for (int g = 0; g + 2 < kGroups; g += 2)
        runPair(g, [](__m128 x) { return sin4(x); });
    runPair(kGroups - 2, [](__m128 x) { return sin4Low(x); });
    for (int j = 0; j < n; j += 4)
    {
        __m128 acc = zero;
        for (int g = 0; g < kGroups; ++g)
        {
            __m128 r0 = _mm_load_ps(w[g][j]);
            __m128 r1 = _mm_load_ps(w[g][j + 1]);
            __m128 r2 = _mm_load_ps(w[g][j + 2]);
            __m128 r3 = _mm_load_ps(w[g][j + 3]);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3); // now one partial over four samples each
            const int lanes = std::min(4, kNumPartials - 4 * g);
            acc = _mm_add_ps(acc, r0);
            if (lanes > 1)
                acc = _mm_add_ps(acc, r1);
            if (lanes > 2)
                acc = _mm_add_ps(acc, r2);
            if (lanes > 3)
                acc = _mm_add_ps(acc, r3);
        }
        if (j + 4 <= n)
            _mm_storeu_ps(sums + j, acc);
        else
        {
            alignas(16) float a[4];
            _mm_store_ps(a, acc);
            for (int t = j; t < n; ++t)
                sums[t] = a[t - j];
        }
    }
#else
    for (int j = 0; j < n; ++j)
    {
        float weighed[kPartialLanes];
        advancePartials(weighed);
        float sum = 0.0f;
        for (int i = 0; i < kNumPartials; ++i)
            if (bank.inc[i] > 0.0f)
                sum += weighed[i];
        sums[j] = sum;
        firstEnv[j] = bank.env[0];
        lastEnv[j] = bank.env[kLast];
    }
#endif
}

void HatVoice::skipPartials(int n)
{
    for (int i = 0; i < kNumPartials; ++i)
    {
        const bool sounding = bank.inc[i] > 0.0f; // a muted partial keeps its phase
        float p = bank.phase[i];
        float e = bank.env[i];
        for (int t = 0; t < n; ++t)
        {
            if (sounding)
            {
                p = p + bank.inc[i];
                if (p >= 1.0f)
                    p = p - 1.0f;
            }
            e = e * bank.coef[i];
        }
        bank.phase[i] = p;
        bank.env[i] = e;
    }
}

bool HatVoice::active() const
{
    return activeWith(bank.env[0], bank.env[kNumPartials - 1]);
}

bool HatVoice::activeWith(float firstEnv, float lastEnv) const
{
    if (releasing && fadeGain < 0.0001f)
        return false;
    return ampEnv.value > 0.0001f || sizzleEnv.value > 0.0001f || firstEnv > 0.00001f
           || lastEnv > 0.00001f || age < kMinActiveSamples;
}

} // namespace kv
