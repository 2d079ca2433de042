#include "Kit.h"

#include "Dsp.h"
#include "SimdMath.h"

namespace kv
{

namespace
{
#if KORVANE_SIMD_SSE2
// Master bus soft clip on four values: within 0.9 a value passes unchanged
// (most do); beyond, it becomes 0.9 + 0.1 tanh((|x| - 0.9) / 0.1) with its sign.
inline __m128 softClip4(__m128 x)
{
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 mag = _mm_andnot_ps(signBit, x);
    const __m128 loud = _mm_cmpnle_ps(mag, _mm_set1_ps(0.9f)); // !(|x| <= 0.9): a NaN counts as loud
    if (_mm_movemask_ps(loud) == 0)
        return x;
    const __m128 t = tanh4(_mm_div_ps(_mm_sub_ps(mag, _mm_set1_ps(0.9f)), _mm_set1_ps(0.1f)));
    const __m128 y = _mm_add_ps(_mm_set1_ps(0.9f), _mm_mul_ps(_mm_set1_ps(0.1f), t));
    const __m128 clipped = select4(_mm_cmplt_ps(x, _mm_setzero_ps()), _mm_xor_ps(y, signBit), y);
    return select4(loud, clipped, x);
}
#else
// Master bus soft clip on one value.
float softClipOne(float x)
{
    if (std::fabs(x) <= 0.9f)
        return x;
    const float y = 0.9f + 0.1f * std::tanh((std::fabs(x) - 0.9f) / 0.1f);
    return x < 0.0f ? -y : y;
}
#endif
} // namespace

const int Kit::kLiveSlots[Kit::kNumLiveSlots] = {
    kSlotsPerInst * 0 + kBlend, kSlotsPerInst * 1 + kBlend, kSlotsPerInst * 2 + kBlend,
    kSlotsPerInst * 3 + kBlend, kSlotsPerInst * 4 + kBlend, kSlotsPerInst * 5 + kBlend,
    kSlotsPerInst * instIndex(Inst::kick) + KickSlot::kShape,
    kSlotsPerInst * instIndex(Inst::snare) + SnareSlot::kStick,
    kSlotsPerInst * instIndex(Inst::snare) + SnareSlot::kWires,
    kSlotsPerInst * instIndex(Inst::chat) + HatSlot::kMetal,
    kSlotsPerInst * instIndex(Inst::ohat) + HatSlot::kMetal,
};

namespace
{
// The glue for an amount of 0..1: a 4:1 compressor with a 4 ms attack and a
// 140 ms release whose threshold falls from -3 dB to -24 dB as the amount
// grows; the make-up gives back 0.35 dB per dB of threshold below 0 dB.
GlueCompressor::Settings glueSettings(float amount)
{
    GlueCompressor::Settings s;
    s.thresholdDb = -3.0f - 21.0f * amount;
    s.ratio = 4.0f;
    s.attackSeconds = 0.004f;
    s.releaseSeconds = 0.14f;
    s.makeupDb = -0.35f * s.thresholdDb;
    return s;
}
} // namespace

Kit::Kit()
    : params(KitParams::defaults())
{
    for (int i = 0; i < kNumLiveSlots; ++i)
        liveTarget[i] = params[kLiveSlots[i]];
}

void Kit::prepare(double sr)
{
    sampleRate = static_cast<float>(sr);
    for (int k = 0; k < kNumInsts; ++k)
        channels[k].prepare(static_cast<Inst>(k), sampleRate);
    reverb.prepare(sr);
    glue.prepare(sampleRate);
    rng = kPreparedSeed;
    rampLength = std::max(static_cast<int>(kRampTime * sampleRate), 1);
    endRamp();
    jumpNextParams = true;
}

void Kit::setSmoothing(bool on)
{
    smoothing = on;
    if (!on)
        endRamp();
}

Kit::BusSmoothed Kit::busTargets() const
{
    return { params[kRoomMix], params[kOutLevel], glue.settings().thresholdDb, glue.makeupGain(), tapeDrive, tapeNorm };
}

Kit::BusSmoothed Kit::busRampedAt(int r) const
{
    const BusSmoothed t = busTargets();
    const float k = static_cast<float>(r);
    return { t.mix - busStep.mix * k,
             t.out - busStep.out * k,
             t.glueThreshold - busStep.glueThreshold * k,
             t.glueMakeup - busStep.glueMakeup * k,
             t.tapeDrive - busStep.tapeDrive * k,
             t.tapeNorm - busStep.tapeNorm * k };
}

void Kit::setParams(const KitParams& p)
{
    const bool ramp = smoothing && !jumpNextParams;
    jumpNextParams = false;

    // Where every smoothed value stands now, and where it was heading.
    Channel::Smoothed stripNow[kNumInsts], stripBefore[kNumInsts];
    bool driveWasOn[kNumInsts];
    for (int k = 0; k < kNumInsts; ++k)
    {
        stripNow[k] = channels[k].rampedAt(rampLeft);
        stripBefore[k] = channels[k].targets();
        driveWasOn[k] = params.inst(k)[kDrive] > 0.001f;
    }
    const BusSmoothed busNow = busRampedAt(rampLeft);
    const BusSmoothed busBefore = busTargets();
    const bool glueWasOn = glueOn();
    const bool tapeWasOn = tapeOn();
    float liveNow[kNumLiveSlots], liveReading[kNumLiveSlots];
    for (int i = 0; i < kNumLiveSlots; ++i)
    {
        liveNow[i] = liveTarget[i] - liveStep[i] * static_cast<float>(rampLeft);
        liveReading[i] = params[kLiveSlots[i]];
    }

    params = p;
    for (int k = 0; k < kNumInsts; ++k)
        channels[k].setParams(params.inst(k));
    reverb.setRoom(params[kRoomSize], params[kRoomDecay], sampleRate);
    glue.setSettings(glueSettings(params[kGlue]));
    tapeDrive = 1.0f + 3.0f * params[kTape];
    tapeNorm = std::tanh(tapeDrive);

    bool changed = false;
    for (int i = 0; i < kNumLiveSlots; ++i)
    {
        changed = changed || params[kLiveSlots[i]] != liveTarget[i];
        liveTarget[i] = params[kLiveSlots[i]];
    }
    if (!ramp)
    {
        endRamp();
        return;
    }

    // The voices go on reading where the ramp has their values.
    for (int i = 0; i < kNumLiveSlots; ++i)
        params[kLiveSlots[i]] = liveReading[i];
    for (int k = 0; k < kNumInsts; ++k)
        changed = changed || channels[k].targets() != stripBefore[k];
    const BusSmoothed busAfter = busTargets();
    changed = changed || busAfter.mix != busBefore.mix || busAfter.out != busBefore.out
              || busAfter.glueThreshold != busBefore.glueThreshold || busAfter.glueMakeup != busBefore.glueMakeup
              || busAfter.tapeDrive != busBefore.tapeDrive || busAfter.tapeNorm != busBefore.tapeNorm;
    if (!changed)
        return; // a running ramp goes on towards the same values

    // A new ramp from where every value stands to its new target.
    rampLeft = rampLength;
    const float n = static_cast<float>(rampLength);
    for (int k = 0; k < kNumInsts; ++k)
    {
        const bool driveSwitched = driveWasOn[k] != (params.inst(k)[kDrive] > 0.001f);
        channels[k].startRamp(stripNow[k], rampLength, driveSwitched);
    }
    const bool glueSwitched = glueWasOn != glueOn();
    const bool tapeSwitched = tapeWasOn != tapeOn();
    busStep.mix = (busAfter.mix - busNow.mix) / n;
    busStep.out = (busAfter.out - busNow.out) / n;
    busStep.glueThreshold = glueSwitched ? 0.0f : (busAfter.glueThreshold - busNow.glueThreshold) / n;
    busStep.glueMakeup = glueSwitched ? 0.0f : (busAfter.glueMakeup - busNow.glueMakeup) / n;
    busStep.tapeDrive = tapeSwitched ? 0.0f : (busAfter.tapeDrive - busNow.tapeDrive) / n;
    busStep.tapeNorm = tapeSwitched ? 0.0f : (busAfter.tapeNorm - busNow.tapeNorm) / n;
    busMoving = busStep.mix != 0.0f || busStep.out != 0.0f || busStep.glueThreshold != 0.0f
                || busStep.glueMakeup != 0.0f || busStep.tapeDrive != 0.0f || busStep.tapeNorm != 0.0f;
    liveMoving = false;
    for (int i = 0; i < kNumLiveSlots; ++i)
    {
        liveStep[i] = (liveTarget[i] - liveNow[i]) / n;
        liveMoving = liveMoving || liveStep[i] != 0.0f;
    }
}

void Kit::advanceRamp(int n)
{
    if (rampLeft <= 0)
        return;
    rampLeft = std::max(rampLeft - n, 0);
    if (rampLeft == 0)
        endRamp();
}

void Kit::endRamp()
{
    rampLeft = 0;
    for (auto& ch : channels)
        ch.stopRamp();
    busStep = {};
    busMoving = false;
    for (int i = 0; i < kNumLiveSlots; ++i)
    {
        params[kLiveSlots[i]] = liveTarget[i];
        liveStep[i] = 0.0f;
    }
    liveMoving = false;
}

std::uint32_t Kit::stepRng()
{
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return rng;
}

void Kit::hit(Inst inst, float velocity, float semitones)
{
    const int k = static_cast<int>(inst);
    const float v = std::min(std::max(velocity, 0.0f), 1.0f);

    HitInfo info;
    info.seed = stepRng();
    info.velocity = v;
    info.semitones = semitones;
    info.variation = params[kHumanize];

    const float s = params[kVelSens];
    velGain[k] = (1.0f - s) + s * (v * v);
    const float humanize = params[kHumanize];
    if (humanize > 0.0f)
    {
        const float r = static_cast<float>(stepRng() >> 8) * (1.0f / 16777216.0f);
        velGain[k] *= 1.0f + 0.2f * humanize * (2.0f * r - 1.0f);
    }

    // A closed hat chokes a ringing open hat; never the other way round.
    Channel* chokes = inst == Inst::chat ? &channels[instIndex(Inst::ohat)] : nullptr;
    channels[k].strike(params.inst(k), info, chokes);
}

void Kit::processBlock(float* left, float* right, int numSamples, const ChannelOutputs* outs, int offset)
{
    const int ramp = rampLeft;
    if (ramp > 0 && liveMoving)
    {
        // The voices read these once per block: the value at its first sample.
        const float r = static_cast<float>(ramp - 1);
        for (int i = 0; i < kNumLiveSlots; ++i)
            params[kLiveSlots[i]] = liveTarget[i] - liveStep[i] * r;
    }

    if (isSilent())
    {
        // Nothing sounds and nothing rings: the room and the bus would turn
        // these zeros into zeros.
        std::fill(left, left + numSamples, 0.0f);
        std::fill(right, right + numSamples, 0.0f);
        if (outs != nullptr)
            for (int k = 0; k < kNumInsts; ++k)
            {
                if (float* l = outs->left[k])
                    std::fill(l + offset, l + offset + numSamples, 0.0f);
                if (float* r = outs->right[k])
                    std::fill(r + offset, r + offset + numSamples, 0.0f);
            }
        advanceRamp(numSamples);
        return;
    }

    // Each sample's dry and send sums collect the channels in channel order,
    // starting from 0, exactly as a per-sample loop over the channels would.
    float dryL[Channel::kMaxBlock] = {};
    float dryR[Channel::kMaxBlock] = {};
    float send[Channel::kMaxBlock] = {};
    float stripL[Channel::kMaxBlock];
    float stripR[Channel::kMaxBlock];
    float stripSend[Channel::kMaxBlock];
    for (int k = 0; k < kNumInsts; ++k)
    {
        Channel& ch = channels[k];
        float* ownL = outs != nullptr && outs->left[k] != nullptr ? outs->left[k] + offset : nullptr;
        float* ownR = outs != nullptr && outs->right[k] != nullptr ? outs->right[k] + offset : nullptr;
        const bool routed = ownL != nullptr || ownR != nullptr;
        int m = 0;
        if (ch.anyVoiceActive())
            m = ch.processBlock(params.inst(k), stripL, stripR, stripSend, numSamples, ramp);
        const float g = velGain[k];
        if (routed)
        {
            // The channel's own output, what it would have added to the dry sums.
            for (int j = 0; j < m; ++j)
            {
                if (ownL != nullptr)
                    ownL[j] = stripL[j] * g;
                if (ownR != nullptr)
                    ownR[j] = stripR[j] * g;
                send[j] += stripSend[j] * g;
            }
            if (ownL != nullptr)
                std::fill(ownL + m, ownL + numSamples, 0.0f);
            if (ownR != nullptr)
                std::fill(ownR + m, ownR + numSamples, 0.0f);
            continue;
        }
        int j = 0;
#if KORVANE_SIMD_SSE2
        // Four samples at a time: the same multiply and add per sample.
        const __m128 gain = _mm_set1_ps(g);
        const auto accumulate = [gain](float* sum, const float* strip) {
            _mm_storeu_ps(sum, _mm_add_ps(_mm_loadu_ps(sum), _mm_mul_ps(_mm_loadu_ps(strip), gain)));
        };
        for (; j + 4 <= m; j += 4)
        {
            accumulate(dryL + j, stripL + j);
            accumulate(dryR + j, stripR + j);
            accumulate(send + j, stripSend + j);
        }
#endif
        for (; j < m; ++j)
        {
            dryL[j] += stripL[j] * g;
            dryR[j] += stripR[j] * g;
            send[j] += stripSend[j] * g;
        }
    }

    if (ramp > 0 && busMoving)
        busBlockRamped(dryL, dryR, send, left, right, numSamples, ramp);
    else
        busBlock(dryL, dryR, send, left, right, numSamples);
    advanceRamp(numSamples);
    if (!anyVoiceActive())
        settle();
}

void Kit::settle()
{
    if (!reverb.isSilent() && reverb.hasDecayed())
        reverb.clear();
    glue.settle();
}

bool Kit::isSilent() const
{
    // With the glue off its envelope stands still and plays no part.
    return !anyVoiceActive() && reverb.isSilent() && (!glueOn() || glue.envelope() == 0.0f);
}

void Kit::busBlock(const float* dryL, const float* dryR, const float* send, float* outL, float* outR, int n)
{
    // The room and the glue carry state from sample to sample and run in
    // sample order; the tape, the output gain and the soft clip have no memory,
    // so they run over the whole block afterwards, each sample getting exactly
    // what a per-sample chain would give it. Where a step works on four values
    // at a time, each lane takes the same single-precision operations, in the
    // same order, as the step on one value.
    float roomL[Channel::kMaxBlock];
    float roomR[Channel::kMaxBlock];
    reverb.processBlock(send, roomL, roomR, n);

    // The bus signal: left in the first n values, right in the next n, and
    // room for the last group of four to run over.
    float bus[2 * Channel::kMaxBlock + 4];
    float* const L = bus;
    float* const R = bus + n;
    const float mix = params[kRoomMix];
    int j = 0;
#if KORVANE_SIMD_SSE2
    {
        const __m128 mix4 = _mm_set1_ps(mix);
        for (; j + 4 <= n; j += 4)
        {
            _mm_storeu_ps(L + j, _mm_add_ps(_mm_loadu_ps(dryL + j), _mm_mul_ps(_mm_loadu_ps(roomL + j), mix4)));
            _mm_storeu_ps(R + j, _mm_add_ps(_mm_loadu_ps(dryR + j), _mm_mul_ps(_mm_loadu_ps(roomR + j), mix4)));
        }
    }
#endif
    for (; j < n; ++j)
    {
        L[j] = dryL[j] + roomL[j] * mix;
        R[j] = dryR[j] + roomR[j] * mix;
    }

    if (glueOn())
        glue.process(L, R, n);

    // Tape, output gain and soft clip, value by value over both sides.
    const bool tape = tapeOn();
    const float drive = tapeDrive;
    const float norm = tapeNorm;
    const float out = params[kOutLevel];
#if KORVANE_SIMD_SSE2
    const __m128 drive4 = _mm_set1_ps(drive);
    const __m128 norm4 = _mm_set1_ps(norm);
    const __m128 out4 = _mm_set1_ps(out);
    const __m128 wet = _mm_set1_ps(0.9f);
    const __m128 dry = _mm_set1_ps(0.1f);
    // The last group's spare values are zeros; their results are never used.
    for (int i = 2 * n; i < ((2 * n + 3) & ~3); ++i)
        bus[i] = 0.0f;
    for (int i = 0; i < 2 * n; i += 4)
    {
        __m128 x = _mm_loadu_ps(bus + i);
        if (tape)
            x = _mm_add_ps(_mm_div_ps(_mm_mul_ps(wet, tanh4(_mm_mul_ps(drive4, x))), norm4), _mm_mul_ps(dry, x));
        _mm_storeu_ps(bus + i, softClip4(_mm_mul_ps(x, out4)));
    }
#else
    for (int i = 0; i < 2 * n; ++i)
    {
        float x = bus[i];
        if (tape)
            x = 0.9f * std::tanh(drive * x) / norm + 0.1f * x;
        bus[i] = softClipOne(x * out);
    }
#endif
    std::copy(L, L + n, outL);
    std::copy(R, R + n, outR);
}

void Kit::busBlockRamped(const float* dryL, const float* dryR, const float* send, float* outL, float* outR, int n,
                         int rampAtStart)
{
    // The steps of busBlock, sample by sample, each sample with its own
    // smoothed values: room mix, glue threshold and make-up, tape drive and
    // normaliser, output gain.
    float roomL[Channel::kMaxBlock];
    float roomR[Channel::kMaxBlock];
    reverb.processBlock(send, roomL, roomR, n);

    BusSmoothed v[Channel::kMaxBlock];
    for (int j = 0; j < n; ++j)
        v[j] = busRampedAt(std::max(rampAtStart - 1 - j, 0));

    float L[Channel::kMaxBlock];
    float R[Channel::kMaxBlock];
    for (int j = 0; j < n; ++j)
    {
        L[j] = dryL[j] + roomL[j] * v[j].mix;
        R[j] = dryR[j] + roomR[j] * v[j].mix;
    }

    if (glueOn())
    {
        float thresholdDb[Channel::kMaxBlock];
        float makeup[Channel::kMaxBlock];
        for (int j = 0; j < n; ++j)
        {
            thresholdDb[j] = v[j].glueThreshold;
            makeup[j] = v[j].glueMakeup;
        }
        glue.processRamped(L, R, n, thresholdDb, makeup);
    }

    if (tapeOn())
    {
        float tL[Channel::kMaxBlock] = {};
        float tR[Channel::kMaxBlock] = {};
        for (int j = 0; j < n; ++j)
        {
            tL[j] = v[j].tapeDrive * L[j];
            tR[j] = v[j].tapeDrive * R[j];
        }
        tanhBlock(tL, tL, n);
        tanhBlock(tR, tR, n);
        for (int j = 0; j < n; ++j)
        {
            L[j] = 0.9f * tL[j] / v[j].tapeNorm + 0.1f * L[j];
            R[j] = 0.9f * tR[j] / v[j].tapeNorm + 0.1f * R[j];
        }
    }

    for (int j = 0; j < n; ++j)
    {
        outL[j] = softClip(L[j] * v[j].out);
        outR[j] = softClip(R[j] * v[j].out);
    }
}

void Kit::process(float* left, float* right, int numSamples)
{
    const ScopedFlushDenormals noDenormals;
    for (int i = 0; i < numSamples; i += Channel::kMaxBlock)
        processBlock(left + i, right + i, std::min(Channel::kMaxBlock, numSamples - i), nullptr, 0);
}

void Kit::process(float* left, float* right, int numSamples, const ChannelOutputs& outs)
{
    const ScopedFlushDenormals noDenormals;
    for (int i = 0; i < numSamples; i += Channel::kMaxBlock)
        processBlock(left + i, right + i, std::min(Channel::kMaxBlock, numSamples - i), &outs, i);
}

bool Kit::anyVoiceActive() const
{
    for (const auto& ch : channels)
        if (ch.anyVoiceActive())
            return true;
    return false;
}

float softClip(float x)
{
#if KORVANE_SIMD_SSE2
    return _mm_cvtss_f32(softClip4(_mm_set_ss(x)));
#else
    return softClipOne(x);
#endif
}

} // namespace kv
