#include "Kit.h"

#include "Dsp.h"
#include "SimdMath.h"

namespace kv
{

namespace
{
// softClip on n values (at most 2 * Channel::kMaxBlock) in place. Most values
// lie within 0.9 and pass unchanged; the others are gathered and go through
// tanh four at a time, each getting exactly what softClip gives it.
void softClipBlock(float* x, int n)
{
    int loud[2 * Channel::kMaxBlock];
    int count = 0;
    for (int j = 0; j < n; ++j)
    {
        // Branch-free: near the clip level loud and quiet values mix unpredictably.
        loud[count] = j;
        count += !(std::fabs(x[j]) <= 0.9f) ? 1 : 0;
    }
    for (int i = 0; i < count; i += 4)
    {
        const int g = std::min(4, count - i);
        float t[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        for (int k = 0; k < g; ++k)
            t[k] = (std::fabs(x[loud[i + k]]) - 0.9f) / 0.1f;
        tanh4(t, t);
        for (int k = 0; k < g; ++k)
        {
            float& v = x[loud[i + k]];
            const float y = 0.9f + 0.1f * t[k];
            v = v < 0.0f ? -y : y;
        }
    }
}
} // namespace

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

    busBlock(dryL, dryR, send, left, right, numSamples);
}

void Kit::busBlock(const float* dryL, const float* dryR, const float* send, float* outL, float* outR, int n)
{
    // The room and the glue carry state from sample to sample and run in
    // sample order; the tape, the output gain and the soft clip have no memory,
    // so they run over the whole block afterwards, each sample getting exactly
    // what a per-sample chain would give it.
    float roomL[Channel::kMaxBlock];
    float roomR[Channel::kMaxBlock];
    reverb.processBlock(send, roomL, roomR, n);

    // The bus signal: left in the first n values, right in the next n.
    float bus[2 * Channel::kMaxBlock];
    float* const L = bus;
    float* const R = bus + n;
    const float mix = params[kRoomMix];
    for (int j = 0; j < n; ++j)
    {
        L[j] = dryL[j] + roomL[j] * mix;
        R[j] = dryR[j] + roomR[j] * mix;
    }

    if (params[kGlue] > kBusSwitchOn)
    {
        // Stereo-linked 4:1 compressor on a peak envelope. The envelope runs
        // first over the block (it depends only on the input), then the gains
        // follow, so its short loop is not broken by the log10 and pow calls.
        const float attack = glueAttack;
        const float release = glueRelease;
        float env = glueEnv;
        float envs[Channel::kMaxBlock];
        for (int j = 0; j < n; ++j)
        {
            const float peak = std::max(std::fabs(L[j]), std::fabs(R[j]));
            const float q = peak > env ? attack : release;
            env = peak + (env - peak) * q;
            envs[j] = env;
        }
        const float quiet = glueQuietEnv;
        const float threshold = glueThresholdDb;
        const float makeup = glueMakeup;
        for (int j = 0; j < n; ++j)
        {
            float gain = 1.0f;
            if (!(envs[j] < quiet)) // well below the threshold the level is not needed
            {
                const float over = 20.0f * std::log10(std::max(envs[j], 1e-6f)) - threshold;
                gain = over > 0.0f ? std::pow(10.0f, -0.75f * over / 20.0f) : 1.0f;
            }
            gain = gain * makeup;
            L[j] *= gain;
            R[j] *= gain;
        }
        glueEnv = env;
    }

    if (params[kTape] > kBusSwitchOn)
    {
        // Left and right through tanh together, four values at a time.
        const float drive = tapeDrive;
        const float norm = tapeNorm;
        float t[2 * Channel::kMaxBlock];
        for (int j = 0; j < 2 * n; ++j)
            t[j] = drive * bus[j];
        tanhBlock(t, t, 2 * n);
        for (int j = 0; j < 2 * n; ++j)
            bus[j] = 0.9f * t[j] / norm + 0.1f * bus[j];
    }

    const float out = params[kOutLevel];
    for (int j = 0; j < 2 * n; ++j)
        bus[j] = bus[j] * out;
    softClipBlock(bus, 2 * n);
    for (int j = 0; j < n; ++j)
    {
        outL[j] = L[j];
        outR[j] = R[j];
    }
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
    softClipBlock(&x, 1);
    return x;
}

} // namespace kv
