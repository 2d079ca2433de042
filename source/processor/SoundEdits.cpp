// The producer's sound edits applied to the host parameters: Generate, Mutate
// and Randomize Kit take their new positions from kv::gen and set them as one
// undo step each, through the notifying setters, so the host, the editor and
// the saved state all follow.

#include "PluginProcessor.h"

#include "model/Generation.h"
#include "render/ExportSettings.h"

#include <cmath>
#include <cstdint>

namespace
{

bool isValidInst(int inst)
{
    return inst >= 0 && inst < kv::kNumInsts;
}

// The caller's seed, or without one a random seed: reproducible when asked for.
std::int64_t seedFor(std::optional<juce::int64> seed)
{
    return seed.has_value() ? static_cast<std::int64_t>(*seed) : static_cast<std::int64_t>(juce::Random().nextInt64());
}

} // namespace

void KorvaneProcessor::randomize(int instrument, std::optional<juce::int64> seed)
{
    if (!isValidInst(instrument))
        return;
    const std::int64_t s = seedFor(seed);
    steps.record(juce::String("Generate ") + kv::instLabel(instrument), [&] {
        kvproc::Targets targets;
        sound.addTargets(instrument,
                         kv::gen::generate(static_cast<kv::Inst>(instrument), sound.instrumentPositions(instrument), s),
                         targets);
        sound.setNormalised(targets);
    });
}

void KorvaneProcessor::randomizeKit(std::optional<juce::int64> seed)
{
    const std::int64_t s = seedFor(seed);
    steps.record("Randomize Kit", [&] {
        kv::gen::KitValues now;
        for (int k = 0; k < kv::kNumInsts; ++k)
            now[static_cast<size_t>(k)] = sound.instrumentPositions(k);
        const kv::gen::KitValues next = kv::gen::randomizeKit(now, s);
        kvproc::Targets targets;
        for (int k = 0; k < kv::kNumInsts; ++k)
            sound.addTargets(k, next[static_cast<size_t>(k)], targets);
        sound.setNormalised(targets); // one sound change: the six are heard together
    });
}

void KorvaneProcessor::mutate(int instrument, std::optional<juce::int64> seed)
{
    if (!isValidInst(instrument))
        return;

    kvproc::Targets targets;
    sound.addTargets(instrument,
                     kv::gen::mutate(static_cast<kv::Inst>(instrument), sound.instrumentPositions(instrument),
                                     seedFor(seed)),
                     targets);
    steps.record(juce::String("Mutate ") + kv::instLabel(instrument), [&] { sound.setNormalised(targets); });
}

std::vector<float> KorvaneProcessor::instrumentPositions(int instrument) const
{
    return isValidInst(instrument) ? sound.instrumentPositions(instrument) : std::vector<float> {};
}

void KorvaneProcessor::applyInstrumentPositions(int instrument, const std::vector<float>& positions,
                                                const juce::String& stepName)
{
    if (!isValidInst(instrument))
        return;
    // A position that is not a number keeps the value it has; others are
    // held to the travel.
    std::vector<float> clean = sound.instrumentPositions(instrument);
    for (size_t i = 0; i < clean.size() && i < positions.size(); ++i)
        if (std::isfinite(positions[i]))
            clean[i] = juce::jlimit(0.0f, 1.0f, positions[i]);
    kvproc::Targets targets;
    sound.addTargets(instrument, clean, targets);
    steps.record(stepName, [&] { sound.setNormalised(targets); });
}
