#include "Generation.h"

#include "ParamRange.h"
#include "Random.h"

#include <cmath>

namespace kv::gen
{

namespace
{

// A mutation step is (2x - 1) * factor * kStep of the travel.
constexpr float kStep = 0.15f;
constexpr float kSubtleFactor = 0.2f;
constexpr float kDefaultFactor = 0.8f;
constexpr float kWildFactor = 3.0f;

const std::vector<ParamDef>& paramsOf(Inst inst)
{
    return kitDefs()[static_cast<size_t>(instIndex(inst))].params;
}

// The current position of parameter i, or its default position when the
// value is missing or not finite.
float currentAt(const Values& current, size_t i, const ParamDef& d)
{
    if (i < current.size() && std::isfinite(current[i]))
        return current[i];
    return toNormalised(d, d.def);
}

float clamp01(float v)
{
    return v < 0.0f ? 0.0f : (1.0f < v ? 1.0f : v);
}

// One draw from the parameter's random range.
float drawn(const ParamDef& d, Random& random)
{
    const float x = random.nextFloat();
    const float shaped = d.random.curve == Curve::squared ? x * x : x;
    return d.random.lo + d.random.span * shaped;
}

// v moved by one mutation step of the given factor, clamped.
float moved(float v, float factor, Random& random)
{
    const float r = random.nextFloat();
    return clamp01(v + (2.0f * r - 1.0f) * factor * kStep);
}

// The loop every generator shares: a kept parameter keeps its current value
// and draws nothing; every other one draws its value (newValue(i, d, now)),
// and a locked one then keeps its current value all the same, so a lock
// changes no other parameter's draws.
template <class NewValue>
Values eachParameter(Inst inst, const Values& current, const Locks& locks, NewValue&& newValue)
{
    const auto& params = paramsOf(inst);
    Values out(params.size());
    for (size_t i = 0; i < params.size(); ++i)
    {
        const ParamDef& d = params[i];
        const float now = currentAt(current, i, d);
        if (d.kept)
        {
            out[i] = now; // no draw
            continue;
        }
        const float value = newValue(i, d, now);
        out[i] = locks.isLocked(d.group) ? now : value;
    }
    return out;
}

// Generate's loop, continuing random's sequence.
Values generateWith(Inst inst, const Values& current, Random& random, const Locks& locks)
{
    return eachParameter(inst, current, locks, [&](size_t, const ParamDef& d, float) { return drawn(d, random); });
}

} // namespace

std::int64_t candidateSeed(std::int64_t base, int index)
{
    Random random(base);
    std::int64_t seed = random.nextInt64();
    for (int i = 0; i < index; ++i)
        seed = random.nextInt64();
    return seed;
}

Locks& Locks::lock(LockGroup g)
{
    if (g != LockGroup::none)
        bits |= 1u << static_cast<unsigned>(g);
    return *this;
}

bool Locks::isLocked(LockGroup g) const
{
    return g != LockGroup::none && (bits & (1u << static_cast<unsigned>(g))) != 0;
}

bool Locks::keeps(const ParamDef& d) const
{
    return d.kept || isLocked(d.group);
}

float mutationFactor(float amount)
{
    if (std::isnan(amount))
        amount = kDefaultAmount;
    amount = clamp01(amount);
    // Each half its own line, so that the default is exactly kDefaultFactor.
    if (amount >= kDefaultAmount)
        return kDefaultFactor + (kWildFactor - kDefaultFactor) * ((amount - kDefaultAmount) * 2.0f);
    return kSubtleFactor + (kDefaultFactor - kSubtleFactor) * (amount * 2.0f);
}

float mutationReach(float amount)
{
    return mutationFactor(amount) * kStep;
}

Values generate(Inst inst, const Values& current, std::int64_t seed, const Locks& locks)
{
    Random random(seed);
    return generateWith(inst, current, random, locks);
}

KitValues randomizeKit(const KitValues& current, std::int64_t seed, const Locks& locks)
{
    Random random(seed);
    KitValues out;
    for (int k = 0; k < kNumInsts; ++k)
        out[static_cast<size_t>(k)] = generateWith(static_cast<Inst>(k), current[static_cast<size_t>(k)], random, locks);
    return out;
}

Values mutate(Inst inst, const Values& current, std::int64_t seed, float amount, const Locks& locks)
{
    Random random(seed);
    const float factor = mutationFactor(amount);
    return eachParameter(inst, current, locks,
                         [&](size_t, const ParamDef&, float now) { return moved(now, factor, random); });
}

Values breed(Inst inst, const std::vector<Values>& parents, const Values& current, std::int64_t seed, float amount,
             const Locks& locks)
{
    if (parents.empty())
        return breed(inst, std::vector<Values> { current }, current, seed, amount, locks);

    Random random(seed);
    const float factor = mutationFactor(amount);
    const int count = static_cast<int>(parents.size());
    return eachParameter(inst, current, locks, [&](size_t i, const ParamDef& d, float) {
        float mix = currentAt(parents[0], i, d);
        if (count >= 2)
        {
            int a = 0;
            int b = 1;
            if (count > 2)
            {
                a = random.nextInt(count);
                b = random.nextInt(count - 1);
                if (b >= a)
                    ++b;
            }
            const float pa = currentAt(parents[static_cast<size_t>(a)], i, d);
            const float pb = currentAt(parents[static_cast<size_t>(b)], i, d);
            mix = pa + (pb - pa) * random.nextFloat();
        }
        return moved(mix, factor, random);
    });
}

} // namespace kv::gen
