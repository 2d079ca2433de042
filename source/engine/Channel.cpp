#include "Channel.h"

#include "ClapVoice.h"
#include "SimdMath.h"
#include "HatVoice.h"
#include "KickVoice.h"
#include "SnareVoice.h"
#include "TomVoice.h"

namespace kv
{

std::unique_ptr<DrumVoice> makeVoice(Inst inst)
{
    switch (inst)
    {
        case Inst::kick: return std::make_unique<KickVoice>();
        case Inst::snare: return std::make_unique<SnareVoice>();
        case Inst::clap: return std::make_unique<ClapVoice>();
        case Inst::tom: return std::make_unique<TomVoice>();
        case Inst::chat:
        case Inst::ohat: return std::make_unique<HatVoice>();
    }
    return std::make_unique<KickVoice>();
}

void Channel::prepare(Inst instrument, float sr)
{
    sampleRate = sr;
    inst = instrument;
    for (auto& v : voices)
    {
        v = makeVoice(inst);
        v->prepare(sampleRate);
    }
    sounding[0] = sounding[1] = false;
    next = 0;
    lpState = 0.0f;
    hpState = 0.0f;
    crushHeld = 0.0f;
    crushCount = 0;
}

void Channel::strike(const float* params, const HitInfo& info, Channel* chokes)
{
    if (chokes != nullptr)
        chokes->choke();
    const int idx = next;
    voices[idx]->trigger(params, info);
    sounding[idx] = true;
    const int other = 1 - idx;
    if (sounding[other])
        voices[other]->release(); // steal with a short fade rather than a cut
    next = other;
}

void Channel::choke()
{
    for (int i = 0; i < 2; ++i)
        if (sounding[i])
            voices[i]->release();
}

void Channel::setParams(const float* params)
{
    const float sr = sampleRate;
    const auto limit = [sr](float f) { return std::min(std::max(f, 1.0f), 0.49f * sr); };

    // Color: below 0 a low-pass closes towards 600 Hz, above 0 a high-pass
    // opens towards 1200 Hz; at 0 the strip is a 20 kHz low-pass into a 10 Hz high-pass.
    const float t = params[kColor];
    const float fl = limit(t < 0.0f ? 20000.0f * std::pow(0.03f, -t) : 20000.0f);
    const float fh = limit(t > 0.0f ? 20.0f * std::pow(60.0f, t) : 10.0f);
    lpCoef = std::exp(-kTwoPi * fl / sr);
    hpCoef = std::exp(-kTwoPi * fh / sr);

    // Constant-power pan, unity on both sides at the centre.
    const float g = std::pow(10.0f, params[kLevel] / 20.0f);
    const float p = std::min(std::max(params[kPan], -1.0f), 1.0f);
    const float a = (0.5f * p + 0.5f) * kPi / 2.0f;
    constexpr float kSqrt2 = 1.41421356f;
    gainL = kSqrt2 * std::cos(a) * g;
    gainR = kSqrt2 * std::sin(a) * g;

    const float d = params[kDrive];
    driveGain = 1.0f + 12.0f * (d * d);
    driveNorm = 1.0f / std::tanh(0.6f * driveGain);

    // Crush: 2^14 steps per unit down to 8, held for 1 to 16 samples.
    const float r = params[kCrush];
    crushSteps = r > 0.001f ? std::pow(2.0f, 14.0f - 11.0f * r) : 0.0f;
    crushHold = static_cast<int>(15.0f * (r * r)) + 1;

    roomSend = params[kRoom];
}

Channel::Smoothed Channel::rampedAt(int r) const
{
    const float k = static_cast<float>(r);
    return { gainL - rampStep.gainL * k, gainR - rampStep.gainR * k, roomSend - rampStep.send * k,
             driveGain - rampStep.driveGain * k, driveNorm - rampStep.driveNorm * k };
}

void Channel::startRamp(const Smoothed& from, int length, bool jumpDrive)
{
    const float n = static_cast<float>(length);
    rampStep.gainL = (gainL - from.gainL) / n;
    rampStep.gainR = (gainR - from.gainR) / n;
    rampStep.send = (roomSend - from.send) / n;
    rampStep.driveGain = jumpDrive ? 0.0f : (driveGain - from.driveGain) / n;
    rampStep.driveNorm = jumpDrive ? 0.0f : (driveNorm - from.driveNorm) / n;
    rampMoving = rampStep != Smoothed { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
}

void Channel::stopRamp()
{
    rampStep = { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    rampMoving = false;
}

StripOut Channel::processSample(float x, const float* params)
{
    StripOut o;
    runStrip<false>(params, &x, 1, &o.left, &o.right, &o.send, 0);
    return o;
}

int Channel::processBlock(const float* params, float* outL, float* outR, float* outSend, int n, int rampLeft)
{
    n = std::min(n, kMaxBlock);
    float v[2][kMaxBlock];
    int end[2] = { 0, 0 };
    for (int i = 0; i < 2; ++i)
    {
        if (!sounding[i])
            continue;
        end[i] = voices[i]->processBlock(params, v[i], n);
        sounding[i] = voices[i]->active();
    }

    // The strip runs while either voice was sounding at the start of the sample;
    // the voice outputs are summed in voice order from 0, as sample by sample.
    const int m = std::max(end[0], end[1]);
    const int both = std::min(end[0], end[1]);
    alignas(16) float x[kMaxBlock];
    for (int j = 0; j < both; ++j)
        x[j] = 0.0f + v[0][j] + v[1][j];
    for (int j = both; j < end[0]; ++j)
        x[j] = 0.0f + v[0][j];
    for (int j = both; j < end[1]; ++j)
        x[j] = 0.0f + v[1][j];

    if (rampLeft > 0 && rampMoving)
        runStrip<true>(params, x, m, outL, outR, outSend, rampLeft);
    else
        runStrip<false>(params, x, m, outL, outR, outSend, 0);
    return m;
}

template <bool Ramped>
void Channel::runStrip(const float* params, float* x, int m, float* outL, float* outR, float* outSend, int rampLeft)
{
    // While ramping, the smoothed values of each sample: sample j lies
    // rampLeft - 1 - j samples before the ramp's end (the end holds on).
    float rampL[kMaxBlock], rampR[kMaxBlock], rampSend[kMaxBlock], rampDrive[kMaxBlock], rampNorm[kMaxBlock];
    if constexpr (Ramped)
    {
        for (int j = 0; j < m; ++j)
        {
            const Smoothed v = rampedAt(std::max(rampLeft - 1 - j, 0));
            rampL[j] = v.gainL;
            rampR[j] = v.gainR;
            rampSend[j] = v.send;
            rampDrive[j] = 0.6f * v.driveGain;
            rampNorm[j] = v.driveNorm;
        }
    }

    if (Ramped && params[kDrive] > 0.001f)
    {
        // The same steps as below with each sample's gain and normaliser.
        for (int j = 0; j < m; ++j)
            x[j] = rampDrive[j] * x[j];
        tanhBlock(x, x, m);
        for (int j = 0; j < m; ++j)
            x[j] = rampNorm[j] * x[j];
    }
    // Drive has no memory, so the whole block goes through it four values at a time.
    else if (params[kDrive] > 0.001f)
    {
        const float k = 0.6f * driveGain;
        const float norm = driveNorm;
#if KORVANE_SIMD_SSE2
        const __m128 k4 = _mm_set1_ps(k);
        const __m128 norm4 = _mm_set1_ps(norm);
        simd_detail::overBlock(
            [k4, norm4](const float* in, float* out) {
                _mm_storeu_ps(out, _mm_mul_ps(norm4, tanh4(_mm_mul_ps(k4, _mm_loadu_ps(in)))));
            },
            x, x, m);
#else
        for (int j = 0; j < m; ++j)
            x[j] = k * x[j];
        tanhBlock(x, x, m);
        for (int j = 0; j < m; ++j)
            x[j] = norm * x[j];
#endif
    }

    // Color filters and crush with the state and coefficients held in locals
    // (the output stores could otherwise alias them). The crush holds a value
    // for crushHold samples, counted over the strip's life by crushCount.
    const float lpC = lpCoef;
    const float lpRest = 1.0f - lpCoef;
    const float hpC = hpCoef;
    const float hpRest = 1.0f - hpCoef;
    const float gL = gainL;
    const float gR = gainR;
    const float gSend = roomSend;
    const bool crush = crushSteps > 0.0f;
    const float steps = crushSteps;
    const int hold = crushHold;
    int phase = crush ? static_cast<int>(crushCount % hold) : 0; // 0 exactly when crushCount % crushHold is
    float held = crushHeld;
    float lp = lpState;
    float hp = hpState;
    for (int j = 0; j < m; ++j)
    {
        lp = lpC * lp + lpRest * x[j];
        hp = hpC * hp + hpRest * lp;
        float y = lp - hp;
        if (crush)
        {
            if (phase == 0)
            {
                y = std::round(steps * y) / steps;
                held = y;
            }
            else
            {
                y = held;
            }
            if (++phase == hold)
                phase = 0;
        }
        if constexpr (Ramped)
        {
            outL[j] = y * rampL[j];
            outR[j] = y * rampR[j];
            outSend[j] = y * rampSend[j];
        }
        else
        {
            outL[j] = y * gL;
            outR[j] = y * gR;
            outSend[j] = y * gSend;
        }
    }
    lpState = lp;
    hpState = hp;
    if (crush)
    {
        crushHeld = held;
        crushCount += m;
    }
}

} // namespace kv
