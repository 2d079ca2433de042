#pragma once
// kv::Random: the 48-bit linear congruential generator behind juce::Random
// (the constants of java.util.Random), without JUCE. For the same seed it gives
// exactly juce::Random's sequence from setSeed, nextInt, nextInt(max),
// nextInt64 and nextFloat, so sounds generated from a seed stay the same
// wherever they are generated. Standard library only; one object per thread.

#include <cstdint>
#include <limits>

namespace kv
{

class Random
{
public:
    explicit Random(std::int64_t seedValue = 1) noexcept : seed(seedValue) {}

    void setSeed(std::int64_t newSeed) noexcept { seed = newSeed; }
    std::int64_t getSeed() const noexcept { return seed; }

    // Any int.
    int nextInt() noexcept
    {
        seed = static_cast<std::int64_t>(((static_cast<std::uint64_t>(seed) * 0x5deece66dULL) + 11) & 0xffffffffffffULL);
        // The 32 bits above the lowest 16, as a two's complement int.
        return static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(seed >> 16)));
    }

    // 0 .. maxValue - 1; maxValue must be above 0.
    int nextInt(int maxValue) noexcept
    {
        return static_cast<int>((static_cast<std::uint64_t>(static_cast<unsigned int>(nextInt()))
                                 * static_cast<std::uint64_t>(maxValue))
                                >> 32);
    }

    std::int64_t nextInt64() noexcept
    {
        const auto high = static_cast<std::uint64_t>(static_cast<unsigned int>(nextInt()));
        const auto low = static_cast<std::uint64_t>(static_cast<unsigned int>(nextInt()));
        return static_cast<std::int64_t>((high << 32) | low);
    }

    // 0 <= x < 1.
    float nextFloat() noexcept
    {
        const float result = static_cast<float>(static_cast<std::uint32_t>(nextInt()))
                             / (static_cast<float>(std::numeric_limits<std::uint32_t>::max()) + 1.0f);
        return result == 1.0f ? 1.0f - std::numeric_limits<float>::epsilon() : result;
    }

private:
    std::int64_t seed;
};

} // namespace kv
