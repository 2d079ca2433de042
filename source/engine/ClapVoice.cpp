/*
 * Renders the clap voice. trigger draws the burst onsets, levels and pitches, the filter tuning,
 * the envelopes and the hands delay from the parameters and the voice's random generator. render
 * then passes noise through two band-passes sample by sample. Each burst onset resets the burst
 * envelope and retunes the first band-pass, and the last one also starts the tail envelope. The
 * second band-pass feeds a ring buffer whose delayed tap adds the second pair of hands. BandPair
 * steps both filters together, in SSE2 lanes when built with SSE2, on copies that render writes
 * back at the end.
 */
#include "ClapVoice.h"

#include "SimdMath.h"

namespace kv
{

namespace
{
// The clap's two band-passes, which filter the same noise, advanced together:
// the first in lane 0, the second in lane 1, each lane taking the steps of
// Svf::tick (the same products and sums in the same order).
struct BandPair
{
#if KORVANE_SIMD_SSE2
    __m128 a1, a2, a3, s1, s2, lp, bp;

    static __m128 pair(float first, float second) { return _mm_setr_ps(first, second, 0.0f, 0.0f); }

    BandPair(const Svf& f, const Svf& g)
        : a1(pair(f.a1, g.a1)), a2(pair(f.a2, g.a2)), a3(pair(f.a3, g.a3)), s1(pair(f.s1, g.s1)),
          s2(pair(f.s2, g.s2)), lp(pair(f.lp, g.lp)), bp(pair(f.bp, g.bp))
    {
    }

    // New coefficients for the first band-pass.
    void retuneFirst(const Svf& f)
    {
        // _mm_move_ss replaces lane 0 only, so the second filter's coefficients and both filters'
        // states carry on through the retune.
        a1 = _mm_move_ss(a1, _mm_set_ss(f.a1));
        a2 = _mm_move_ss(a2, _mm_set_ss(f.a2));
        a3 = _mm_move_ss(a3, _mm_set_ss(f.a3));
    }

    void tick(float x)
    {
        const __m128 in = _mm_set1_ps(x);
        const __m128 two = _mm_set1_ps(2.0f);
        const __m128 d = _mm_sub_ps(in, s2);
        bp = _mm_add_ps(_mm_mul_ps(a1, s1), _mm_mul_ps(a2, d));
        lp = _mm_add_ps(_mm_add_ps(s2, _mm_mul_ps(a2, s1)), _mm_mul_ps(a3, d));
        s1 = _mm_sub_ps(_mm_mul_ps(two, bp), s1);
        s2 = _mm_sub_ps(_mm_mul_ps(two, lp), s2);
    }

    float bp1() const { return _mm_cvtss_f32(bp); }
    float lp1() const { return _mm_cvtss_f32(lp); }
    // The shuffle brings lane 1 to the bottom so that _mm_cvtss_f32 reads the second filter's
    // band-pass.
    float bp2() const { return _mm_cvtss_f32(_mm_shuffle_ps(bp, bp, _MM_SHUFFLE(1, 1, 1, 1))); }

    void save(Svf& f, Svf& g) const
    {
        // Only the states go back; the coefficients in f and g are the ones render already set up.
        alignas(16) float t[5][4];
        _mm_store_ps(t[0], s1);
        _mm_store_ps(t[1], s2);
        _mm_store_ps(t[2], lp);
        _mm_store_ps(t[3], bp);
        f.s1 = t[0][0];
        g.s1 = t[0][1];
        f.s2 = t[1][0];
        g.s2 = t[1][1];
        f.lp = t[2][0];
        g.lp = t[2][1];
        f.bp = t[3][0];
        g.bp = t[3][1];
    }
#else
    Svf first, second;

    BandPair(const Svf& f, const Svf& g) : first(f), second(g) {}
    void retuneFirst(const Svf& f)
    {
        first.a1 = f.a1;
        first.a2 = f.a2;
        first.a3 = f.a3;
    }
    void tick(float x)
    {
        first.tick(x);
        second.tick(x);
    }
    float bp1() const { return first.bp; }
    float lp1() const { return first.lp; }
    float bp2() const { return second.bp; }
    void save(Svf& f, Svf& g) const
    {
        f.s1 = first.s1;
        f.s2 = first.s2;
        f.lp = first.lp;
        f.bp = first.bp;
        g.s1 = second.s1;
        g.s2 = second.s2;
        g.lp = second.lp;
        g.bp = second.bp;
    }
#endif
};
} // namespace

void ClapVoice::prepare(float sr)
{
    DrumVoice::prepare(sr);
    // A 20 ms ring buffer holds the delayed copy.
    hands.assign(static_cast<size_t>(std::max(static_cast<int>(kHandsTime * sr), 0) + 4), 0.0f);
    writePos = 0;
}

void ClapVoice::trigger(const float* params, const HitInfo& info)
{
    startHit(info);
    const float sr = sampleRate;
    const float var = info.variation;
    const float tune = params[kTune];
    const float decay = params[kDecay];
    const float blend = params[kBlend];
    const float spread = params[ClapSlot::kSpread];
    const float width = params[ClapSlot::kWidth];
    const float burstDecay = params[ClapSlot::kBurstDecay];

    // The centre is 1100 Hz moved by tune semitones plus a random offset of up to ±0.4·variation
    // semitones.
    const float fc = kBaseFreq * semitoneRatio(tune + 0.4f * var * rng.bipolar());
    // Rounded and clamped to 1..8, so the kMaxBursts arrays are never indexed past their end.
    numBursts = static_cast<int>(std::round(std::min(std::max(params[ClapSlot::kBursts], 1.0f), 8.0f)));

    // Burst train: the first burst at sample 0, each gap spread ms loosened by
    // blend and humanize, never below 0.5 ms.
    float t = 0.0f;
    for (int i = 0; i < numBursts; ++i)
    {
        // Example: spread 10 ms with blend and variation at 0 gives onsets 0, 480 and 960 at 48
        // kHz.
        onsets[i] = static_cast<int>(t * sr);
        levels[i] = 1.0f - 0.4f * blend * rng.uniform();
        freqs[i] = fc * (1.0f + 0.25f * blend * rng.bipolar());
        const float b = rng.bipolar();
        // The clamp bounds the running time t, which never falls below 0.5 ms after the first
        // burst.
        t = std::max(t + spread * 0.001f * (1.0f + (0.3f * var + 0.6f * blend) * b), kMinGap);
    }

    burstIndex = 0;
    counter = 0;
    // Width 1 gives r = 0.15 and damping 1.706; width 0 gives r = 0.75 and damping 0.53.
    const float r = 0.15f + 0.6f * (1.0f - width);
    damping = 2.0f - 1.96f * clamp01(r);
    bp1.setup(fc, damping, sr);
    bp1.clear();
    bp2.setup(kSecondBand * fc, damping, sr);
    bp2.clear();
    // The burst envelope starts at 0, so nothing sounds until render sets its level at the first
    // onset; it decays over 3 ms times burstDecay.
    burstEnv.set(0.0f, decayCoef(0.003f * burstDecay, sr));
    // The tail stays silent until render starts it at the last burst.
    tailEnv.set(0.0f, 0.0f);

    const float Dt = decay * (1.0f + 0.15f * var * rng.bipolar());
    tailCoef = decayCoef(Dt, sr);
    handsGain = params[ClapSlot::kHands];
    // A delay of 3 to 7 ms, within the 20 ms buffer; at 48 kHz that is 144 to 336 samples.
    delaySamples = static_cast<int>(sr * (0.003f + 0.004f * rng.uniform()));

    // The ring buffer sized by prepare() starts each hit empty.
    std::fill(hands.begin(), hands.end(), 0.0f);
    writePos = 0;

    tone = params[ClapSlot::kTone];
    // The tone low-pass cutoff runs from 200 Hz at tone 0 to 1500 Hz at tone 1.
    toneLp.q = onePoleCoef(200.0f + 1300.0f * tone, sr);
}

float ClapVoice::process(const float*)
{
    float out;
    // Single samples go through render too, so the per-sample and block paths compute the same
    // values.
    render(&out, 1);
    return out;
}

int ClapVoice::processBlock(const float*, float* out, int n)
{
    return render(out, n);
}

int ClapVoice::render(float* out, int n)
{
    const int bursts = numBursts;
    const float sr = sampleRate;
    const float bpGain = 1.0f - 0.5f * tone;
    const float hpGain = 0.6f * tone;
    float* const ring = hands.data();
    const int size = static_cast<int>(hands.size());
    // The delay is clamped to at most size - 3, so the read index wraps at most once and stays
    // inside the ring.
    const int d = std::max(std::min(delaySamples, size - 3), 0);
    const float activeAge = static_cast<float>(delaySamples) + kMinActiveSamples;

    BandPair bands(bp1, bp2);
    float k1 = bp1.k;
    Env be = burstEnv, te = tailEnv;
    OnePole lp = toneLp;
    Rng r = rng;
    float age1 = age;
    int next = burstIndex, count = counter, pos = writePos;
    int j = 0;
    while (j < n)
    {
        age1 += 1.0f;
        // The onset is compared before count increments, so an onset at 0 fires on the first
        // sample.
        if (next < bursts && count >= onsets[next])
        {
            be.value = levels[next];
            bp1.setup(freqs[next], damping, sr);
            bands.retuneFirst(bp1);
            k1 = bp1.k;
            if (next == bursts - 1)
                te.set(kTailLevel, tailCoef);
            ++next;
        }
        ++count;

        const float z = r.bipolar();
        bands.tick(z);
        const float bpOut1 = bands.bp1();
        // The first filter's high-pass uses k1 from its latest setup.
        const float hp1 = z - k1 * bpOut1 - bands.lp1(); // Svf::highpass of the first
        const float bpOut2 = bands.bp2();

        const float e = be.next() + te.next();
        // Subtracting lt from hp1 leaves only the content above the tone cutoff.
        const float lt = lp.tick(hp1);

        const int written = pos;
        ring[written] = 2.0f * e * bpOut2;
        if (++pos >= size)
            pos = 0;
        // With d = 0 the tap reads the sample just written.
        int readPos = written - d;
        if (readPos < 0)
            readPos += size;
        const float tap = ring[readPos];

        // At tone 0 the output is the pure band-pass (gains 1 and 0); at tone 1 the gains are 0.5
        // and 0.6.
        out[j] = applyFade(2.2f * e * (bpGain * bpOut1 + hpGain * (hp1 - lt)) + handsGain * tap);
        ++j;
        // This is the same condition as active(), tested after the sample is written, so a block
        // ends on the sample at which the voice falls silent.
        if (!(next < bursts || be.value > 0.0001f || te.value > 0.0001f || age1 < activeAge))
            break;
    }
    // The local copies are written back so that the next call continues from here.
    bands.save(bp1, bp2);
    burstEnv = be;
    tailEnv = te;
    toneLp = lp;
    rng = r;
    age = age1;
    burstIndex = next;
    counter = count;
    writePos = pos;
    return j;
}

bool ClapVoice::active() const
{
    // Stays true until every burst has started, both envelopes are at or below 0.0001, and the age
    // has passed the hands delay plus kMinActiveSamples.
    return burstIndex < numBursts || burstEnv.value > 0.0001f || tailEnv.value > 0.0001f
           || age < static_cast<float>(delaySamples) + kMinActiveSamples;
}

} // namespace kv
