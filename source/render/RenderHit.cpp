#include "RenderHit.h"

#include "../engine/Kit.h"
#include "../engine/SimdMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kv
{

namespace
{
constexpr int kBlock = 256;
constexpr float kQuiet = 0.0001f;
constexpr float kGapTime = 0.04f;       // s of silence that ends a render once no voice sounds
constexpr float kMinTime = 0.02f;       // s rendered at the least before that rule applies
constexpr float kLongMinTime = 0.05f;   // s rendered at the least before the 4x silence rule
constexpr float kTailAllowance = 0.005f; // s kept after the last audible sample
constexpr float kFadeTime = 0.004f;     // s of linear fade to 0 at the end
constexpr float kReserveTime = 2.0f;    // s of output reserved before rendering
} // namespace

Rendered renderHit(const KitParams& params, Inst inst, float sampleRate, float velocity,
                   float maxSeconds, bool humanize, unsigned seed)
{
    Rendered out;
    Kit kit;
    kit.prepare(sampleRate);

    KitParams p = params;
    if (!humanize)
        p[kHumanize] = 0.0f;
    kit.setParams(p);

    std::uint32_t r = static_cast<std::uint32_t>(seed) * 2654435761u + 1u;
    kit.rng = r == 0u ? 1u : r;
    kit.hit(inst, velocity, 0.0f);

    const int maxSamples = static_cast<int>(sampleRate * maxSeconds);
    if (maxSamples < 1)
        return out;

    const int G = static_cast<int>(sampleRate * kGapTime);
    const int S = static_cast<int>(sampleRate * kMinTime);
    const int T = static_cast<int>(sampleRate * kLongMinTime);

    // Most hits end within two seconds; reserve that much up front and let a
    // longer tail grow the buffers. (Reserving the whole eight seconds made
    // every render take fresh pages from the system, a page fault for every
    // few blocks written, which cost more than the rare regrowth.)
    const size_t expected = static_cast<size_t>(std::min(maxSamples, static_cast<int>(sampleRate * kReserveTime))) + kBlock;
    out.left.reserve(expected);
    out.right.reserve(expected);

    float bufL[kBlock];
    float bufR[kBlock];
    int silentRun = 0;
    int len = 0;
    for (;;)
    {
        kit.process(bufL, bufR, kBlock);
        out.left.insert(out.left.end(), bufL, bufL + kBlock);
        out.right.insert(out.right.end(), bufR, bufR + kBlock);
        len += kBlock;
        const auto countSilence = [&](int from, int to) {
            for (int i = from; i < to; ++i)
            {
                if (std::fabs(bufL[i]) < kQuiet && std::fabs(bufR[i]) < kQuiet)
                    ++silentRun;
                else
                    silentRun = 0;
            }
        };
#if KORVANE_SIMD_SSE2
        // Four samples at a time: all quiet, all loud, or one by one.
        static_assert(kBlock % 4 == 0, "whole groups of four");
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        const __m128 quiet = _mm_set1_ps(kQuiet);
        for (int i = 0; i < kBlock; i += 4)
        {
            const __m128 l = _mm_and_ps(_mm_loadu_ps(bufL + i), magnitude);
            const __m128 r = _mm_and_ps(_mm_loadu_ps(bufR + i), magnitude);
            const int quietLanes = _mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(l, quiet), _mm_cmplt_ps(r, quiet)));
            if (quietLanes == 0xF)
                silentRun += 4;
            else if (quietLanes == 0)
                silentRun = 0;
            else
                countSilence(i, i + 4);
        }
#else
        countSilence(0, kBlock);
#endif
        if (silentRun > G && len > S && !kit.anyVoiceActive())
            break;
        if (len > T && silentRun > 4 * G)
            break;
        if (len >= maxSamples)
            break;
    }

    // Trim the silent tail, keep a short allowance, and fade the end to 0.
    int n = len;
    while (n >= 2 && std::fabs(out.left[static_cast<size_t>(n - 1)]) < kQuiet
           && std::fabs(out.right[static_cast<size_t>(n - 1)]) < kQuiet)
        --n;
    n = std::max(n, 1);
    n = std::min(n + static_cast<int>(sampleRate * kTailAllowance), len);
    out.left.resize(static_cast<size_t>(n));
    out.right.resize(static_cast<size_t>(n));

    const int f = std::min(n, static_cast<int>(sampleRate * kFadeTime));
    for (int j = 0; j < f; ++j)
    {
        const float g = static_cast<float>(j) / static_cast<float>(f);
        out.left[static_cast<size_t>(n - 1 - j)] *= g;
        out.right[static_cast<size_t>(n - 1 - j)] *= g;
    }
    return out;
}

} // namespace kv
