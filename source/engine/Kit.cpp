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

    if (params[kGlue] > kBusSwitchOn)
    {
        // Stereo-linked 4:1 compressor on a peak envelope. The envelope runs
        // first over the block (it depends only on the input), then the gains
        // follow, so its short loop is not broken by the log10 and pow calls.
        const float attack = glueAttack;
        const float release = glueRelease;
        float env = glueEnv;
        alignas(16) float envs[Channel::kMaxBlock];
        // The stereo peaks first, which need no order; then the envelope's chain.
        float peaks[Channel::kMaxBlock];
        int i = 0;
#if KORVANE_SIMD_SSE2
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        for (; i + 4 <= n; i += 4)
        {
            const __m128 l = _mm_and_ps(_mm_loadu_ps(L + i), magnitude);
            const __m128 r = _mm_and_ps(_mm_loadu_ps(R + i), magnitude);
            _mm_storeu_ps(peaks + i, _mm_max_ps(r, l)); // std::max(l, r): r where l < r, else l
        }
#endif
        for (; i < n; ++i)
            peaks[i] = std::max(std::fabs(L[i]), std::fabs(R[i]));
        for (i = 0; i < n; ++i)
        {
            const float peak = peaks[i];
            const float q = peak > env ? attack : release;
            env = peak + (env - peak) * q;
            envs[i] = env;
        }
        const float quiet = glueQuietEnv;
        const float threshold = glueThresholdDb;
        const float makeup = glueMakeup;
        const auto applyGain = [&](int i) {
            float gain = 1.0f;
            if (!(envs[i] < quiet)) // well below the threshold the level is not needed
            {
                const float over = 20.0f * std::log10(std::max(envs[i], 1e-6f)) - threshold;
                gain = over > 0.0f ? std::pow(10.0f, -0.75f * over / 20.0f) : 1.0f;
            }
            gain = gain * makeup;
            L[i] *= gain;
            R[i] *= gain;
        };
        i = 0;
#if KORVANE_SIMD_SSE2
        // Four quiet samples at a time: their gain is 1 x makeup, which is makeup.
        const __m128 quiet4 = _mm_set1_ps(quiet);
        const __m128 makeup4 = _mm_set1_ps(makeup);
        for (; i + 4 <= n; i += 4)
        {
            if (_mm_movemask_ps(_mm_cmplt_ps(_mm_load_ps(envs + i), quiet4)) == 0xF)
            {
                _mm_storeu_ps(L + i, _mm_mul_ps(_mm_loadu_ps(L + i), makeup4));
                _mm_storeu_ps(R + i, _mm_mul_ps(_mm_loadu_ps(R + i), makeup4));
            }
            else
            {
                for (int k = i; k < i + 4; ++k)
                    applyGain(k);
            }
        }
#endif
        for (; i < n; ++i)
            applyGain(i);
        glueEnv = env;
    }

    // Tape, output gain and soft clip, value by value over both sides.
    const bool tape = params[kTape] > kBusSwitchOn;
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
#if KORVANE_SIMD_SSE2
    return _mm_cvtss_f32(softClip4(_mm_set_ss(x)));
#else
    return softClipOne(x);
#endif
}

} // namespace kv
