// The host adapter: buses, the fixed answers, the audio path (notes from the
// host's MIDI and the auditions into hits on the kit, rendered sample-accurately,
// with the rendered auditions added), the parameter listeners, the undo
// history's adapters, and what the exports read (the kit's name, the export
// root and switch). Programs and state are in ProgramsAndState.cpp, Generate
// and Mutate in SoundEdits.cpp.

#include "PluginProcessor.h"

#include "UserKits.h"

#include "model/ParamLayout.h"
#include "model/NoteMap.h"
#include "model/Presets.h"
#include "render/ExportSettings.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace
{

// Block size assumed for the mono scratch channel until prepareToPlay says otherwise.
constexpr int kDefaultScratchSize = 512;

// Peak follower: per-sample release of the published output level.
constexpr float kPeakRelease = 0.9995f;

bool isValidInst(int inst)
{
    return inst >= 0 && inst < kv::kNumInsts;
}

} // namespace

// The main output, and one stereo output per instrument, disabled until a host
// enables it: existing projects and the main layout stay as they were. The
// standalone app keeps the main output only; so does the LV2 build, whose
// wrapper enables every bus it is given, which would take each instrument out
// of the main mix.
juce::AudioProcessor::BusesProperties KorvaneProcessor::makeOutputBuses()
{
    auto buses = BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true);
    const auto format = juce::PluginHostType::getPluginLoadedAs();
    if (format == wrapperType_Standalone || format == wrapperType_LV2)
        return buses;
    for (int k = 0; k < kv::kNumInsts; ++k)
        buses = buses.withOutput(kv::instLabel(k), juce::AudioChannelSet::stereo(), false);
    return buses;
}

//==============================================================================
KorvaneProcessor::KorvaneProcessor()
    : juce::AudioProcessor(makeOutputBuses()),
      parameters(*this, nullptr, "PARAMS", kv::createLayout())
{
    const auto& defs = kv::kitDefs();
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        instPrefixes[static_cast<size_t>(k)] = juce::String(defs[static_cast<size_t>(k)].id) + "_";
        for (size_t i = 0; i < defs[static_cast<size_t>(k)].params.size(); ++i)
            parameters.addParameterListener(kv::paramId(k, static_cast<int>(i)), this);
    }
    for (const auto& b : kv::busDefs())
        parameters.addParameterListener(b.id, this);
    for (auto* p : getParameters())
        p->addListener(this);

    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        previewDirty[static_cast<size_t>(k)].store(true);
        hitFlash[static_cast<size_t>(k)].store(0.0f);
    }

    scratch.assign(kDefaultScratchSize, 0.0f);
    exportRoot = juce::File::getSpecialLocation(juce::File::userMusicDirectory).getChildFile("Korvane");

    // A VST3 host may ask for a program from any thread, its audio thread
    // included, where no timer can be started: the timer looks all the time.
    if (wrapperType == wrapperType_VST3)
        pendingProgram.watch();
}

KorvaneProcessor::~KorvaneProcessor()
{
    // No deferred program change may run once destruction has begun.
    pendingProgram.stop();
    for (auto* p : getParameters())
        p->removeListener(this);
    const auto& defs = kv::kitDefs();
    for (int k = 0; k < kv::kNumInsts; ++k)
        for (size_t i = 0; i < defs[static_cast<size_t>(k)].params.size(); ++i)
            parameters.removeParameterListener(kv::paramId(k, static_cast<int>(i)), this);
    for (const auto& b : kv::busDefs())
        parameters.removeParameterListener(b.id, this);
}

//==============================================================================
const juce::String KorvaneProcessor::getName() const { return "Korvane"; }
double KorvaneProcessor::getTailLengthSeconds() const { return 5.0; }
bool KorvaneProcessor::acceptsMidi() const { return true; }
bool KorvaneProcessor::producesMidi() const { return false; }
bool KorvaneProcessor::isMidiEffect() const { return false; }
bool KorvaneProcessor::hasEditor() const { return true; }
void KorvaneProcessor::releaseResources() {}

bool KorvaneProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // The main output mono or stereo; each instrument output disabled or
    // stereo. Input buses a host offers are never read.
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    for (int b = 1; b < layouts.outputBuses.size(); ++b)
    {
        const auto set = layouts.outputBuses.getReference(b);
        if (!set.isDisabled() && set != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

//==============================================================================
kv::KitParams KorvaneProcessor::currentKitParams() const
{
    return sound.snapshot();
}

void KorvaneProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Live playing ramps levels, pans, sends and the bus gains between blocks;
    // the first snapshot after prepare() is taken as it is, so a bounce starts
    // with exactly the sound that was set.
    kit.prepare(sampleRate);
    kit.setSmoothing(true);
    kit.setParams(currentKitParams());
    keyboardState.reset();
    renderedAudition.reset();
    scratch.assign(static_cast<size_t>(std::max(maximumExpectedSamplesPerBlock, 1)), 0.0f);
}

void KorvaneProcessor::renderSpan(float* left, float* right, const kv::Kit::ChannelOutputs& routes, int start,
                                  int count)
{
    float peak = runningPeak;

    // The instrument outputs from sample start on.
    kv::Kit::ChannelOutputs outs;
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        if (routes.left[k] != nullptr)
        {
            outs.left[k] = routes.left[k] + start;
            outs.right[k] = routes.right[k] + start;
        }
    }

    if (right != nullptr)
    {
        kit.process(left + start, right + start, count, outs);
        renderedAudition.mixInto(left + start, right + start, count);
        for (int s = start; s < start + count; ++s)
            peak = std::max(peak * kPeakRelease, std::max(std::abs(left[s]), std::abs(right[s])));
    }
    else
    {
        // Mono output: the right channel goes to scratch and is thrown away,
        // in pieces no longer than the scratch prepared for, so a block longer
        // than announced still needs no allocation.
        const int chunkSize = static_cast<int>(scratch.size());
        while (count > 0)
        {
            const int n = std::min(count, chunkSize);
            std::fill(scratch.begin(), scratch.begin() + n, 0.0f);
            kit.process(left + start, scratch.data(), n, outs);
            renderedAudition.mixInto(left + start, nullptr, n);
            for (int s = 0; s < n; ++s)
                peak = std::max(peak * kPeakRelease,
                                std::max(std::abs(left[start + s]), std::abs(scratch[static_cast<size_t>(s)])));
            start += n;
            count -= n;
            for (int k = 0; k < kv::kNumInsts; ++k)
            {
                if (outs.left[k] != nullptr)
                {
                    outs.left[k] += n;
                    outs.right[k] += n;
                }
            }
        }
    }

    runningPeak = peak;
}

void KorvaneProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    if (numSamples < 1 || buffer.getNumChannels() < 1)
        return;

    blocksProcessed.fetch_add(1, std::memory_order_relaxed);
    renderedAudition.beginBlock();

    // The block's notes, without anything else the host sent, and the notes
    // queued by audition() merged into them.
    juce::MidiBuffer& notes = noteInput.take(midi);
    keyboardState.processNextMidiBuffer(notes, 0, numSamples, true);

    kit.setParams(currentKitParams());

    // The main output's channels come first in the buffer; an enabled
    // instrument output takes its instrument out of the main mix.
    float* left = buffer.getWritePointer(0);
    const int mainChannels = std::min(getMainBusNumOutputChannels(), buffer.getNumChannels());
    float* right = mainChannels > 1 ? buffer.getWritePointer(1) : nullptr;
    kv::Kit::ChannelOutputs routes;
    const int buses = std::min(getBusCount(false), kv::kNumInsts + 1);
    for (int b = 1; b < buses; ++b)
    {
        const auto* bus = getBus(false, b);
        if (bus == nullptr || !bus->isEnabled() || bus->getNumberOfChannels() != 2)
            continue;
        const int first = bus->getChannelIndexInProcessBlockBuffer(0);
        if (first < 0 || first + 1 >= buffer.getNumChannels())
            continue;
        routes.left[b - 1] = buffer.getWritePointer(first);
        routes.right[b - 1] = buffer.getWritePointer(first + 1);
    }

    int cursor = 0;
    for (const auto event : notes)
    {
        const int position = juce::jlimit(0, numSamples, event.samplePosition);
        if (position > cursor)
        {
            renderSpan(left, right, routes, cursor, position - cursor);
            cursor = position;
        }

        // A note-on (any channel) with non-zero velocity on a mapped note.
        const juce::uint8* data = event.data;
        if (event.numBytes < 3 || (data[0] & 0xF0) != 0x90 || data[2] == 0)
            continue;
        const kv::NoteHit hit = kv::noteMap(data[1]);
        if (hit.inst < 0)
            continue;
        const float velocity = static_cast<float>(data[2]) / 127.0f;
        kit.hit(static_cast<kv::Inst>(hit.inst), velocity, hit.semitones);
        hitFlash[static_cast<size_t>(hit.inst)].store(velocity);
    }
    if (cursor < numSamples)
        renderSpan(left, right, routes, cursor, numSamples - cursor);

    midi.clear();
    outputLevel.store(runningPeak);
}

//==============================================================================
void KorvaneProcessor::parameterChanged(const juce::String& parameterID, float)
{
    // The prefixes were made once; startsWith compares in place, so a host
    // automating parameters from its audio thread causes no allocation here.
    for (size_t k = 0; k < instPrefixes.size(); ++k)
    {
        if (parameterID.startsWith(instPrefixes[k]))
        {
            previewDirty[k].store(true);
            return;
        }
    }
    for (auto& flag : previewDirty)
        flag.store(true);
}

//==============================================================================
kvhistory::Sound KorvaneProcessor::captureSound() const
{
    kvhistory::Sound s;
    s.values = sound.plainValues(); // plain values: what the engine plays
    s.selected = selected.load();
    s.program = currentProgram.load();
    s.kitName = userKitNameNow().toStdString();
    return s;
}

void KorvaneProcessor::restoreSound(const kvhistory::Sound& s)
{
    const kvproc::Targets targets = sound.targetsFor(s.values);
    const kvproc::LiveSound::ScopedChange change(sound);
    sound.setNormalised(targets);
    currentProgram.store(s.program);
    setCurrentKitName(juce::String(s.kitName));
    selected.store(juce::jlimit(0, kv::kNumInsts - 1, s.selected));
}

bool KorvaneProcessor::canUndo() const { return steps.canUndo(); }
bool KorvaneProcessor::canRedo() const { return steps.canRedo(); }
juce::String KorvaneProcessor::undoStepName() const { return steps.undoName(); }
juce::String KorvaneProcessor::redoStepName() const { return steps.redoName(); }
void KorvaneProcessor::undo() { steps.undo(); }
void KorvaneProcessor::redo() { steps.redo(); }

void KorvaneProcessor::parameterValueChanged(int, float) {}

void KorvaneProcessor::parameterGestureChanged(int parameterIndex, bool gestureIsStarting)
{
    // Only the editor's knobs: gestures of our own changes, and anything off
    // the message thread (a host), are not steps of their own.
    if (kvproc::LiveSound::settingOwnValues() || !juce::MessageManager::existsAndIsCurrentThread())
        return;
    const auto& all = getParameters();
    const juce::String name = juce::isPositiveAndBelow(parameterIndex, all.size()) ? all[parameterIndex]->getName(64)
                                                                                   : juce::String("Change");
    steps.knobGesture(parameterIndex, name, gestureIsStarting);
}

//==============================================================================
void KorvaneProcessor::audition(int instrument, float velocity)
{
    if (!isValidInst(instrument))
        return;
    const int note = kv::kitDefs()[static_cast<size_t>(instrument)].note;
    if (note > 127)
        return;

    // The velocity byte is round(velocity * 127) limited to 0..127; limiting the
    // float first gives the same byte without tripping the framework's range check.
    const float v = std::isnan(velocity) ? 0.0f : juce::jlimit(0.0f, 1.0f, velocity);
    lastPadVelocity.store(v);
    keyboardState.noteOn(10, note, v);
    keyboardState.noteOff(10, note, 0.0f);
}

bool KorvaneProcessor::auditionRendered(const kv::Rendered& hit)
{
    if (hit.left.size() != hit.right.size())
        return false;
    const auto finite = [](const std::vector<float>& v) {
        return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
    };
    if (!finite(hit.left) || !finite(hit.right))
        return false;
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : kv::kExportRate;
    const auto longest = static_cast<size_t>(kMaxAuditionSeconds * rate);
    renderedAudition.start(hit.left.data(), hit.right.data(), std::min(hit.size(), longest));
    return true;
}

//==============================================================================
juce::File KorvaneProcessor::getExportRoot() const
{
    return exportRoot;
}

void KorvaneProcessor::setExportRoot(const juce::File& root)
{
    exportRoot = root;
}

bool KorvaneProcessor::normalizeExports() const
{
    return parameters.getRawParameterValue(kv::kNormalizeId)->load() > 0.5f;
}

kvexport::ExportFormat KorvaneProcessor::exportFormat() const
{
    const std::lock_guard<std::mutex> lock(exportFormatMutex);
    return chosenExportFormat;
}

void KorvaneProcessor::setExportFormat(const kvexport::ExportFormat& format)
{
    const std::lock_guard<std::mutex> lock(exportFormatMutex);
    chosenExportFormat = kvexport::limited(format);
}

kvexport::ExportFormat KorvaneProcessor::exportFormatNow() const
{
    return kvexport::resolved(exportFormat(), getSampleRate());
}

juce::String KorvaneProcessor::currentKitName() const
{
    if (const auto kitName = userKitNameNow(); kitName.isNotEmpty())
        return kitName;
    const auto& presets = kv::kitPresets();
    const int program = currentProgram.load();
    if (program < 0 || program >= static_cast<int>(presets.size()))
        return "Kit";
    const char* name = presets[static_cast<size_t>(program)].name;
    return name != nullptr ? juce::String(name) : juce::String();
}

void KorvaneProcessor::setCurrentKitName(const juce::String& name)
{
    // Only a name a kit could be saved under: it names export folders, and
    // every undo step keeps a copy of it.
    juce::String clean, problem;
    if (!kvkits::checkKitName(name, clean, problem))
        clean.clear();
    const std::lock_guard<std::mutex> lock(kitNameMutex);
    userKitName = clean;
}

juce::String KorvaneProcessor::userKitNameNow() const
{
    const std::lock_guard<std::mutex> lock(kitNameMutex);
    return userKitName;
}
