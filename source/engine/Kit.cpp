#include "Kit.h"

#include "Dsp.h"
#include "SimdMath.h"

namespace kv
{

Kit::Kit()
    : params(KitParams::defaults())
{
}

void Kit::prepare(double sr)
{
    sampleRate = static_cast<float>(sr);
    for (int k = 0; k < kNumInsts; ++k)
        channels[k].prepare(static_cast<Inst>(k), sampleRate);
    reverb.prepare(sr);
    glueEnv = 0.0f;
    rng = kPreparedSeed;
    glueAttack = std::exp(-1.0f / (0.004f * sampleRate));  // 4 ms
    glueRelease = std::exp(-1.0f / (0.14f * sampleRate));  // 140 ms
}

void Kit::setParams(const KitParams& p)
{
    params = p;
    for (int k = 0; k < kNumInsts; ++k)
        channels[k].setParams(params.inst(k));
    reverb.setRoom(params[kRoomSize], params[kRoomDecay], sampleRate);
    glueThresholdDb = -3.0f - 21.0f * params[kGlue];
    glueMakeup = std::pow(10.0f, -0.35f * glueThresholdDb / 20.0f);
    // 0.09 dB under the threshold: far more than the rounding of the level in
    // dB, so below it the compressor's gain is certainly 1.
    glueQuietEnv = 0.99f * std::pow(10.0f, glueThresholdDb / 20.0f);
    tapeDrive = 1.0f + 3.0f * params[kTape];
    tapeNorm = std::tanh(tapeDrive);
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

    Channel& ch = channels[k];

    // A closed hat chokes a ringing open hat; never the other way round.
    if (inst == Inst::chat)
    {
        Channel& open = channels[static_cast<int>(Inst::ohat)];
        for (int i = 0; i < 2; ++i)
            if (open.voiceActive[i])
                open.voices[i]->release();
    }

    const int idx = ch.nextVoice;
    ch.voices[idx]->trigger(params.inst(k), info);
    ch.voiceActive[idx] = true;
    const int other = 1 - idx;
    if (ch.voiceActive[other])
        ch.voices[other]->release(); // steal with a short fade rather than a cut
    ch.nextVoice = other;
}

void Kit::processBlock(float* left, float* right, int numSamples)
{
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
        if (!ch.voiceActive[0] && !ch.voiceActive[1])
            continue;
        const int m = ch.processBlock(params.inst(k), stripL, stripR, stripSend, numSamples);
        const float g = velGain[k];
        for (int j = 0; j < m; ++j)
        {
            dryL[j] += stripL[j] * g;
            dryR[j] += stripR[j] * g;
            send[j] += stripSend[j] * g;
        }
    }

    for (int j = 0; j < numSamples; ++j)
        busSample(dryL[j], dryR[j], send[j], left[j], right[j]);
}

void Kit::busSample(float dryL, float dryR, float send, float& outL, float& outR)
{
    const StereoSample room = reverb.processSample(send);
    const float mix = params[kRoomMix];
    float L = dryL + room.left * mix;
    float R = dryR + room.right * mix;

    if (params[kGlue] > kBusSwitchOn)
    {
        // Stereo-linked 4:1 compressor on a peak envelope.
        const float peak = std::max(std::fabs(L), std::fabs(R));
        const float q = peak > glueEnv ? glueAttack : glueRelease;
        glueEnv = peak + (glueEnv - peak) * q;
        float gain = 1.0f;
        if (!(glueEnv < glueQuietEnv)) // well below the threshold the level is not needed
        {
            const float over = 20.0f * std::log10(std::max(glueEnv, 1e-6f)) - glueThresholdDb;
            gain = over > 0.0f ? std::pow(10.0f, -0.75f * over / 20.0f) : 1.0f;
        }
        gain = gain * glueMakeup;
        L *= gain;
        R *= gain;
    }

    if (params[kTape] > kBusSwitchOn)
    {
        float t[4] = { tapeDrive * L, tapeDrive * R, 0.0f, 0.0f };
        tanh4(t, t);
        L = 0.9f * t[0] / tapeNorm + 0.1f * L;
        R = 0.9f * t[1] / tapeNorm + 0.1f * R;
    }

    const float out = params[kOutLevel];
    outL = softClip(L * out);
    outR = softClip(R * out);
}

void Kit::process(float* left, float* right, int numSamples)
{
    const ScopedFlushDenormals noDenormals;
    for (int i = 0; i < numSamples; i += Channel::kMaxBlock)
        processBlock(left + i, right + i, std::min(Channel::kMaxBlock, numSamples - i));
}

bool Kit::anyVoiceActive() const
{
    for (const auto& ch : channels)
        if (ch.voiceActive[0] || ch.voiceActive[1])
            return true;
    return false;
}

float softClip(float x)
{
    const float a = std::fabs(x);
    if (a <= 0.9f)
        return x;
    float t[4] = { (a - 0.9f) / 0.1f, 0.0f, 0.0f, 0.0f };
    tanh4(t, t);
    const float y = 0.9f + 0.1f * t[0];
    return x < 0.0f ? -y : y;
}

} // namespace kv
