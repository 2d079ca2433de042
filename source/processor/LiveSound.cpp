#include "LiveSound.h"

#include "model/ParamLayout.h"
#include "model/ParamRange.h"
#include "model/Presets.h"

#include <cmath>

namespace kvproc
{

namespace
{
// True on a thread while it sets parameters for one of the processor's own
// changes: the gestures it sends the host are not the producer's knob gestures.
thread_local bool ownValues = false;

// The normalised position whose plain value is exactly plain. The plain value
// is what the engine plays, and the nearest position does not always map back
// onto it exactly, so the positions a few float steps around it are tried too.
float exactPosition(const juce::AudioParameterFloat& p, float plain)
{
    const float nearest = p.convertTo0to1(plain);
    float up = nearest;
    float down = nearest;
    for (int step = 0; step < 16; ++step)
    {
        if (p.convertFrom0to1(up) == plain)
            return up;
        if (p.convertFrom0to1(down) == plain)
            return down;
        up = std::nextafter(up, 2.0f);
        down = std::nextafter(down, -1.0f);
    }
    return nearest;
}
} // namespace

LiveSound::LiveSound(juce::AudioProcessorValueTreeState& params) : parameters(params)
{
    const auto& defs = kv::kitDefs();
    instParams.resize(defs.size());
    for (int k = 0; k < kv::kNumInsts; ++k)
        for (size_t i = 0; i < defs[static_cast<size_t>(k)].params.size(); ++i)
            instParams[static_cast<size_t>(k)].push_back(
                parameters.getRawParameterValue(kv::paramId(k, static_cast<int>(i))));
    const auto& bus = kv::busDefs();
    for (size_t b = 0; b < busParams.size(); ++b)
        busParams[b] = parameters.getRawParameterValue(bus[b].id);

    // Every parameter is a float but the export switch, which is a preference,
    // not part of the sound.
    for (auto* p : parameters.processor.getParameters())
        if (auto* sound = dynamic_cast<juce::AudioParameterFloat*>(p))
            soundParams.push_back(sound);
}

kv::KitParams LiveSound::readLive() const
{
    kv::KitParams p;
    for (size_t k = 0; k < instParams.size(); ++k)
    {
        float* block = p.inst(static_cast<int>(k));
        const auto& live = instParams[k];
        for (size_t i = 0; i < live.size(); ++i)
            block[i] = live[i]->load(std::memory_order_relaxed);
    }
    for (int b = 0; b < kv::kNumBusSlots; ++b)
        p[kv::kGlue + b] = busParams[static_cast<size_t>(b)]->load(std::memory_order_relaxed);
    // The host holds the output gain in dB, the snapshot as a linear factor.
    p[kv::kOutLevel] = juce::Decibels::decibelsToGain(p[kv::kOutLevel]);
    return p;
}

kv::KitParams LiveSound::snapshot() const
{
    // The sequence is odd while a change runs, and then the held complete
    // sound is read instead of the live values. A read that overlaps the
    // start or the end of a change sees the sequence move and reads again; a
    // change takes far longer than a read, so the next read succeeds.
    for (;;)
    {
        const std::uint32_t before = changeSequence.load(std::memory_order_acquire);
        kv::KitParams p;
        if ((before & 1u) != 0)
        {
            for (size_t i = 0; i < heldSound.size(); ++i)
                p.v[i] = heldSound[i].load(std::memory_order_relaxed);
        }
        else
        {
            p = readLive();
        }
        // A read-modify-write that changes nothing: as a release operation it
        // keeps every read above before it, which a plain load would not
        // (and, unlike a fence, ThreadSanitizer follows it).
        if (changeSequence.fetch_add(0, std::memory_order_release) == before)
            return p;
    }
}

LiveSound::ScopedChange::ScopedChange(LiveSound& sound) : owner(sound), lock(sound.changeMutex)
{
    if (owner.changeDepth++ > 0)
        return;
    // Hold the complete sound of now, then announce the change: from here on
    // readers take the held sound until the change is over.
    const kv::KitParams now = owner.readLive();
    for (size_t i = 0; i < owner.heldSound.size(); ++i)
        owner.heldSound[i].store(now.v[i], std::memory_order_relaxed);
    // Acquire and release: the held sound is stored before the sequence turns
    // odd, and no parameter of the change is stored before it.
    owner.changeSequence.fetch_add(1, std::memory_order_acq_rel);
}

LiveSound::ScopedChange::~ScopedChange()
{
    if (--owner.changeDepth > 0)
        return;
    owner.changeSequence.fetch_add(1, std::memory_order_release);
}

LiveSound::OwnValues::OwnValues() : was(ownValues)
{
    ownValues = true;
}

LiveSound::OwnValues::~OwnValues()
{
    ownValues = was;
}

bool LiveSound::settingOwnValues()
{
    return ownValues;
}

std::vector<juce::AudioProcessorParameter*> LiveSound::setNormalised(const Targets& targets)
{
    std::vector<juce::AudioProcessorParameter*> moved;
    const ScopedChange change(*this);
    const OwnValues own;
    for (const auto& [p, target] : targets)
    {
        if (p->getValue() == target)
            continue;
        p->beginChangeGesture();
        p->setValueNotifyingHost(target);
        p->endChangeGesture();
        moved.push_back(p);
    }
    return moved;
}

std::vector<float> LiveSound::plainValues() const
{
    std::vector<float> values;
    values.reserve(soundParams.size());
    for (auto* p : soundParams)
        values.push_back(p->get());
    return values;
}

Targets LiveSound::targetsFor(const std::vector<float>& plain) const
{
    Targets targets;
    for (size_t i = 0; i < soundParams.size() && i < plain.size(); ++i)
        if (soundParams[i]->get() != plain[i])
            targets.emplace_back(soundParams[i], exactPosition(*soundParams[i], plain[i]));
    return targets;
}

std::vector<float> LiveSound::instrumentPositions(int instrument) const
{
    std::vector<float> positions;
    const auto& params = kv::kitDefs()[static_cast<size_t>(instrument)].params;
    for (size_t i = 0; i < params.size(); ++i)
    {
        const auto* p = parameters.getParameter(kv::paramId(instrument, static_cast<int>(i)));
        positions.push_back(p != nullptr ? p->getValue() : kv::toNormalised(params[i], params[i].def));
    }
    return positions;
}

void LiveSound::addTargets(int instrument, const std::vector<float>& positions, Targets& targets) const
{
    for (size_t i = 0; i < positions.size(); ++i)
        if (auto* p = parameters.getParameter(kv::paramId(instrument, static_cast<int>(i))))
            targets.emplace_back(p, positions[i]); // a kept value is its own target: left alone
}

Targets LiveSound::kitTargets(int index) const
{
    const auto& presets = kv::kitPresets();
    Targets targets;
    if (index < 0 || index >= static_cast<int>(presets.size()))
        return targets;

    // Every sound parameter goes straight to its final value: the kit's value
    // where it lists one, the default elsewhere. The export preference
    // "normalize" is not part of a kit.
    const auto values = kv::presetHostValues(presets[static_cast<size_t>(index)]);
    const auto& defs = kv::kitDefs();
    for (int k = 0; k < kv::kNumInsts; ++k)
        for (size_t i = 0; i < defs[static_cast<size_t>(k)].params.size(); ++i)
            if (auto* p = parameters.getParameter(kv::paramId(k, static_cast<int>(i))))
                targets.emplace_back(p, p->convertTo0to1(values[static_cast<size_t>(k * kv::kSlotsPerInst) + i]));
    for (const auto& b : kv::busDefs())
        if (auto* p = parameters.getParameter(b.id))
            targets.emplace_back(p, p->convertTo0to1(values[static_cast<size_t>(b.index)]));
    return targets;
}

} // namespace kvproc
