#include "PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "model/ParamLayout.h"
#include "model/Presets.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Host parameter ids of the bus values, in KitParams order (102..109).
constexpr const char* kBusIds[8] = { "glue", "tape", "roomSize", "roomDecay",
                                     "roomMix", "humanize", "velSens", "outGain" };

// Block size assumed for the mono scratch channel until prepareToPlay says otherwise.
constexpr int kDefaultScratchSize = 512;

// Peak follower: per-sample release of the published output level.
constexpr float kPeakRelease = 0.9995f;

struct NoteHit
{
    int inst = -1; // -1: the note strikes nothing
    float semitones = 0.0f;
};

// General MIDI percussion notes 35-50 to instruments; the toms spread over
// six pitches around the tom's own note 45.
NoteHit noteMap(int note)
{
    switch (note)
    {
        case 35: case 36: return { 0, 0.0f };
        case 37: case 38: case 40: return { 1, 0.0f };
        case 39: return { 2, 0.0f };
        case 41: return { 3, -7.0f };
        case 43: return { 3, -4.0f };
        case 45: return { 3, 0.0f };
        case 47: return { 3, 3.0f };
        case 48: return { 3, 5.0f };
        case 50: return { 3, 8.0f };
        case 42: case 44: return { 4, 0.0f };
        case 46: return { 5, 0.0f };
        default: return {};
    }
}

bool isValidInst(int inst)
{
    return inst >= 0 && inst < kv::kNumInsts;
}

// Exports always render and write at this rate.
constexpr float kExportRate = 48000.0f;
constexpr float kExportSeconds = 6.0f;
// -0.3 dBFS, the peak of a normalised export.
constexpr float kNormalisedPeak = 0.96605086f;
// Peaks at or below this are left alone rather than blown up to full scale.
constexpr float kSilentPeak = 0.0001f;
// Round-robin sets vary by at least this much humanize.
constexpr float kMinRoundRobinHumanize = 0.25f;

kv::Rendered renderSingle(const kv::KitParams& snapshot, int inst)
{
    return kv::renderHit(snapshot, static_cast<kv::Inst>(inst), kExportRate, 1.0f, kExportSeconds, false, 1);
}

// Calls render(i) for i = 0 .. count - 1 on the calling thread and one helper
// thread and returns the results in index order. Each render owns its kit, so
// they are independent and the results do not depend on which thread made them.
template <class RenderFn>
std::vector<kv::Rendered> renderInParallel(int count, RenderFn render)
{
    std::vector<kv::Rendered> out(static_cast<size_t>(std::max(count, 0)));
    std::atomic<int> next { 0 };
    std::exception_ptr failure;
    std::atomic<bool> failed { false };
    const auto work = [&] {
        try
        {
            for (int i = next.fetch_add(1); i < count && !failed.load(); i = next.fetch_add(1))
                out[static_cast<size_t>(i)] = render(i);
        }
        catch (...)
        {
            if (!failed.exchange(true))
                failure = std::current_exception();
        }
    };

    std::thread helper;
    try
    {
        helper = std::thread(work);
    }
    catch (const std::system_error&)
    {
        // No second thread available: the calling thread renders them all.
    }
    work();
    if (helper.joinable())
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
    return out;
}

juce::String instLabel(int inst)
{
    return kv::kitDefs()[static_cast<size_t>(inst)].label;
}

} // namespace

//==============================================================================
KorvaneProcessor::KorvaneProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "PARAMS", kv::createLayout())
{
    const auto& defs = kv::kitDefs();
    instParams.resize(defs.size());
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        const auto& params = defs[static_cast<size_t>(k)].params;
        for (size_t i = 0; i < params.size(); ++i)
        {
            const juce::String id = kv::paramId(k, static_cast<int>(i));
            instParams[static_cast<size_t>(k)].push_back(parameters.getRawParameterValue(id));
            parameters.addParameterListener(id, this);
        }
    }
    for (size_t b = 0; b < busParams.size(); ++b)
    {
        busParams[b] = parameters.getRawParameterValue(kBusIds[b]);
        parameters.addParameterListener(kBusIds[b], this);
    }

    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        previewDirty[static_cast<size_t>(k)].store(true);
        hitFlash[static_cast<size_t>(k)].store(0.0f);
    }

    scratch.assign(kDefaultScratchSize, 0.0f);
    exportRoot = juce::File::getSpecialLocation(juce::File::userMusicDirectory).getChildFile("Korvane");
}

KorvaneProcessor::~KorvaneProcessor()
{
    const auto& defs = kv::kitDefs();
    for (int k = 0; k < kv::kNumInsts; ++k)
        for (size_t i = 0; i < defs[static_cast<size_t>(k)].params.size(); ++i)
            parameters.removeParameterListener(kv::paramId(k, static_cast<int>(i)), this);
    for (const char* id : kBusIds)
        parameters.removeParameterListener(id, this);
}

//==============================================================================
const juce::String KorvaneProcessor::getName() const { return "Korvane"; }
double KorvaneProcessor::getTailLengthSeconds() const { return 5.0; }
bool KorvaneProcessor::acceptsMidi() const { return true; }
bool KorvaneProcessor::producesMidi() const { return false; }
bool KorvaneProcessor::isMidiEffect() const { return false; }
bool KorvaneProcessor::hasEditor() const { return true; }
void KorvaneProcessor::releaseResources() {}

juce::AudioProcessorEditor* KorvaneProcessor::createEditor()
{
    return new KorvaneEditor(*this);
}

bool KorvaneProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

//==============================================================================
kv::KitParams KorvaneProcessor::currentKitParams() const
{
    kv::KitParams p;
    for (size_t k = 0; k < instParams.size(); ++k)
    {
        float* block = p.inst(static_cast<int>(k));
        const auto& live = instParams[k];
        for (size_t i = 0; i < live.size(); ++i)
            block[i] = live[i]->load();
    }
    for (int b = 0; b < 7; ++b)
        p[kv::kGlue + b] = busParams[static_cast<size_t>(b)]->load();
    p[kv::kOutLevel] = juce::Decibels::decibelsToGain(busParams[7]->load());
    return p;
}

void KorvaneProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    kit.prepare(sampleRate);
    kit.setParams(currentKitParams());
    keyboardState.reset();
    scratch.assign(static_cast<size_t>(std::max(maximumExpectedSamplesPerBlock, 1)), 0.0f);
}

void KorvaneProcessor::renderSpan(float* left, float* right, int start, int count)
{
    float peak = runningPeak;

    if (right != nullptr)
    {
        kit.process(left + start, right + start, count);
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
            kit.process(left + start, scratch.data(), n);
            for (int s = 0; s < n; ++s)
                peak = std::max(peak * kPeakRelease,
                                std::max(std::abs(left[start + s]), std::abs(scratch[static_cast<size_t>(s)])));
            start += n;
            count -= n;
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

    // Merges the notes queued by audition() into this block.
    keyboardState.processNextMidiBuffer(midi, 0, numSamples, true);

    kit.setParams(currentKitParams());

    float* left = buffer.getWritePointer(0);
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1) : nullptr;

    int cursor = 0;
    for (const auto event : midi)
    {
        const int position = juce::jlimit(0, numSamples, event.samplePosition);
        if (position > cursor)
        {
            renderSpan(left, right, cursor, position - cursor);
            cursor = position;
        }

        // A note-on (any channel) with non-zero velocity on a mapped note.
        const juce::uint8* data = event.data;
        if (event.numBytes < 3 || (data[0] & 0xF0) != 0x90 || data[2] == 0)
            continue;
        const NoteHit hit = noteMap(data[1]);
        if (hit.inst < 0)
            continue;
        const float velocity = static_cast<float>(data[2]) / 127.0f;
        kit.hit(static_cast<kv::Inst>(hit.inst), velocity, hit.semitones);
        hitFlash[static_cast<size_t>(hit.inst)].store(velocity);
    }
    if (cursor < numSamples)
        renderSpan(left, right, cursor, numSamples - cursor);

    midi.clear();
    outputLevel.store(runningPeak);
}

//==============================================================================
void KorvaneProcessor::parameterChanged(const juce::String& parameterID, float)
{
    const auto& defs = kv::kitDefs();
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        if (parameterID.startsWith(juce::String(defs[static_cast<size_t>(k)].id) + "_"))
        {
            previewDirty[static_cast<size_t>(k)].store(true);
            return;
        }
    }
    for (auto& flag : previewDirty)
        flag.store(true);
}

//==============================================================================
int KorvaneProcessor::getNumPrograms()
{
    return static_cast<int>(kv::kitPresets().size());
}

int KorvaneProcessor::getCurrentProgram()
{
    return currentProgram;
}

void KorvaneProcessor::setCurrentProgram(int index)
{
    const auto& presets = kv::kitPresets();
    if (index < 0 || index >= static_cast<int>(presets.size()))
        return;

    currentProgram = index;

    // Back to the default sound first, so the kit's sparse list fully decides it.
    // The export preference "normalize" is not part of a kit.
    for (auto* p : getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(p);
        if (withId != nullptr && withId->paramID == kv::kNormalizeId)
            continue;
        p->setValueNotifyingHost(p->getDefaultValue());
    }

    for (const auto& [id, value] : presets[static_cast<size_t>(index)].values)
        if (auto* p = parameters.getParameter(id))
            p->setValueNotifyingHost(p->convertTo0to1(value));
}

const juce::String KorvaneProcessor::getProgramName(int index)
{
    const auto& presets = kv::kitPresets();
    if (index < 0 || index >= static_cast<int>(presets.size()))
        return {};
    return presets[static_cast<size_t>(index)].name;
}

void KorvaneProcessor::changeProgramName(int, const juce::String&)
{
    // The factory kits' names are fixed.
}

void KorvaneProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty("program", currentProgram, nullptr);
    state.setProperty("selected", selected.load(), nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

namespace
{
// JUCE 7.0.5's XML parser can read past the end of text that is not valid
// UTF-8, and loops for ever on a processing instruction inside an element. A
// state block comes from a project file or a host, so it is checked before it
// is parsed: its text must be valid UTF-8 and may hold "<?" only at its very
// start, where the XML declaration stands in every block we write.
bool isSafeStateText(const void* data, int sizeInBytes)
{
    constexpr juce::uint32 kMagic = 0x21324356; // "VC2!"
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != kMagic)
        return false;
    const auto stored = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (stored <= 0)
        return false;
    const int length = juce::jmin(sizeInBytes - 8, stored);
    const char* text = static_cast<const char*>(data) + 8;
    if (!juce::CharPointer_UTF8::isValidString(text, length))
        return false;
    for (int i = 1; i + 1 < length; ++i)
        if (text[i] == '<' && text[i + 1] == '?')
            return false;
    return true;
}
} // namespace

void KorvaneProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (!isSafeStateText(data, sizeInBytes))
        return;
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml(*xml);
    if (!tree.isValid())
        return;

    // A stored value that is not a number at all ("nan") would pass through the
    // parameter's range unclamped; such a value restores as the default instead.
    for (auto child : tree)
    {
        const juce::var* v = child.getPropertyPointer("value");
        if (v != nullptr && !std::isfinite(static_cast<double>(*v)))
            child.removeProperty("value", nullptr);
    }

    currentProgram = static_cast<int>(tree.getProperty("program", 0));
    selected.store(juce::jlimit(0, kv::kNumInsts - 1, static_cast<int>(tree.getProperty("selected", 0))));
    parameters.replaceState(tree);
}

//==============================================================================
namespace
{
// A fresh generator per call: reproducible with a seed, randomly seeded without.
juce::Random generatorFor(std::optional<juce::int64> seed)
{
    juce::Random random;
    if (seed.has_value())
        random.setSeed(*seed);
    else
        random.setSeedRandomly();
    return random;
}
} // namespace

void KorvaneProcessor::randomize(int instrument, std::optional<juce::int64> seed)
{
    if (!isValidInst(instrument))
        return;

    juce::Random random = generatorFor(seed);

    const auto& params = kv::kitDefs()[static_cast<size_t>(instrument)].params;
    for (size_t i = 0; i < params.size(); ++i)
    {
        const std::string id = params[i].id;
        if (id == "level" || id == "pan")
            continue; // an instrument keeps its place in the mix
        auto* p = parameters.getParameter(kv::paramId(instrument, static_cast<int>(i)));
        if (p == nullptr)
            continue;

        const float x = random.nextFloat();
        float value = x;
        if (id == "crush")
            value = x * x * 0.6f; // mostly clean
        else if (id == "room")
            value = x * 0.5f;
        else if (id == "drive")
            value = x * 0.7f;
        else if (id == "color" || id == "tune")
            value = 0.3f + 0.4f * x; // near the middle
        p->setValueNotifyingHost(value);
    }
}

void KorvaneProcessor::mutate(int instrument, std::optional<juce::int64> seed)
{
    if (!isValidInst(instrument))
        return;

    juce::Random random = generatorFor(seed);

    constexpr float kAmount = 0.8f;
    constexpr float kMaxStep = 0.15f;

    const auto& params = kv::kitDefs()[static_cast<size_t>(instrument)].params;
    for (size_t i = 0; i < params.size(); ++i)
    {
        const std::string id = params[i].id;
        if (id == "level" || id == "pan")
            continue;
        auto* p = parameters.getParameter(kv::paramId(instrument, static_cast<int>(i)));
        if (p == nullptr)
            continue;

        const float v = p->getValue();
        const float r = random.nextFloat();
        const float moved = v + (2.0f * r - 1.0f) * kAmount * kMaxStep;
        p->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, moved));
    }
}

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
    keyboardState.noteOn(10, note, v);
    keyboardState.noteOff(10, note, 0.0f);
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

juce::String KorvaneProcessor::currentKitName() const
{
    const auto& presets = kv::kitPresets();
    if (currentProgram < 0 || currentProgram >= static_cast<int>(presets.size()))
        return "Kit";
    const char* name = presets[static_cast<size_t>(currentProgram)].name;
    return name != nullptr ? juce::String(name) : juce::String();
}

juce::String KorvaneProcessor::timeStamp()
{
    return juce::Time(juce::Time::currentTimeMillis()).formatted("%Y%m%d-%H%M%S");
}

juce::File KorvaneProcessor::freeName(const juce::File& target)
{
    if (!target.exists())
        return target;

    // "Snare 20261213-101500.wav" -> "Snare 20261213-101500 (2).wav", then (3)...
    // A folder's name is taken whole: a dot in it starts no extension.
    const bool isFolder = target.isDirectory();
    const juce::String stem = isFolder ? target.getFileName() : target.getFileNameWithoutExtension();
    const juce::String extension = isFolder ? juce::String() : target.getFileExtension();
    const juce::File parent = target.getParentDirectory();
    for (int n = 2;; ++n)
    {
        const juce::File candidate = parent.getChildFile(stem + " (" + juce::String(n) + ")" + extension);
        if (!candidate.exists())
            return candidate;
    }
}

juce::File KorvaneProcessor::dragOutFile(int inst) const
{
    if (!isValidInst(inst))
        return {};
    return freeName(exportRoot.getChildFile("Dragged").getChildFile(instLabel(inst) + " " + timeStamp() + ".wav"));
}

juce::File KorvaneProcessor::exportHit(int inst, int count)
{
    if (!isValidInst(inst))
        return {};

    const kv::KitParams snapshot = currentKitParams();
    const juce::String stamp = timeStamp();
    const juce::String label = instLabel(inst);
    const juce::File kitFolder = exportRoot.getChildFile(juce::File::createLegalFileName(currentKitName()));

    if (count <= 1)
    {
        const juce::File target = freeName(kitFolder.getChildFile(label + " " + stamp + ".wav"));
        const bool ok = writeWav(target, renderSingle(snapshot, inst), kExportRate);
        return ok ? target : juce::File();
    }

    const juce::File folder = freeName(kitFolder.getChildFile(label + " x" + juce::String(count) + " " + stamp));
    const float humanize = std::max(snapshot[kv::kHumanize], kMinRoundRobinHumanize);
    kv::KitParams p = snapshot;
    p[kv::kHumanize] = humanize;
    const std::vector<kv::Rendered> hits = renderInParallel(count, [&p, inst](int i) {
        // Four velocity steps from full down to three quarters, then again.
        const float velocity = 1.0f + static_cast<float>(i % 4) * (-0.25f) / 3.0f;
        return kv::renderHit(p, static_cast<kv::Inst>(inst), kExportRate, velocity, kExportSeconds, true,
                             static_cast<unsigned>(i + 2));
    });
    bool allWritten = true;
    for (int i = 0; i < count; ++i)
    {
        const juce::File file = folder.getChildFile(label + " " + juce::String(i + 1).paddedLeft('0', 2) + ".wav");
        allWritten = writeWav(file, hits[static_cast<size_t>(i)], kExportRate) && allWritten; // a failure does not stop the others
    }
    return allWritten ? folder : juce::File();
}

juce::File KorvaneProcessor::exportKit()
{
    const kv::KitParams snapshot = currentKitParams();
    const juce::File folder = freeName(exportRoot.getChildFile(
        juce::File::createLegalFileName(currentKitName()) + " Kit " + timeStamp()));

    const std::vector<kv::Rendered> hits =
        renderInParallel(kv::kNumInsts, [&snapshot](int k) { return renderSingle(snapshot, k); });
    bool allWritten = true;
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        const juce::File file = folder.getChildFile(juce::String(k + 1) + " " + instLabel(k) + ".wav");
        allWritten = writeWav(file, hits[static_cast<size_t>(k)], kExportRate) && allWritten;
    }
    return allWritten ? folder : juce::File();
}

bool KorvaneProcessor::writeWav(const juce::File& file, const kv::Rendered& hit, double /*sampleRate*/) const
{
    // Every export is rendered at 48 kHz, and the file is always written at that rate.
    constexpr double kRate = 48000.0;
    constexpr int kBits = 24;
    constexpr size_t kStreamBuffer = 32768;

    file.getParentDirectory().createDirectory();
    if (file.existsAsFile())
        file.deleteFile();

    const int n = static_cast<int>(hit.left.size());
    juce::AudioBuffer<float> buffer(2, n);
    buffer.clear();
    if (n > 0)
    {
        std::copy(hit.left.begin(), hit.left.end(), buffer.getWritePointer(0));
        std::copy_n(hit.right.begin(), std::min(hit.right.size(), hit.left.size()), buffer.getWritePointer(1));
    }

    if (parameters.getRawParameterValue(kv::kNormalizeId)->load() > 0.5f && n > 0)
    {
        const float peak = buffer.getMagnitude(0, n);
        if (peak > kSilentPeak)
            buffer.applyGain(kNormalisedPeak / peak);
    }

    auto stream = std::make_unique<juce::FileOutputStream>(file, kStreamBuffer);
    if (!stream->openedOk())
        return false;
    // Should an older file of this name have survived the delete, start it afresh.
    stream->setPosition(0);
    stream->truncate();
    juce::FileOutputStream* const out = stream.get();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(out, kRate, 2u, kBits, {}, 0));
    if (writer == nullptr)
    {
        stream.reset();
        file.deleteFile();
        return false;
    }
    stream.release(); // the writer owns the stream now

    bool ok = n == 0 || writer->writeFromAudioSampleBuffer(buffer, 0, n);
    // Write the header and push everything to the file, so that a full disk is
    // noticed here rather than lost when the writer closes.
    ok = writer->flush() && ok;
    out->flush();
    ok = ok && out->getStatus().wasOk();
    const juce::int64 expectedSize = out->getPosition();
    writer.reset(); // finalises the header and closes the file

    ok = ok && file.getSize() == expectedSize;
    if (!ok)
        file.deleteFile();
    return ok;
}

//==============================================================================
// The plug-in wrappers' entry point.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KorvaneProcessor();
}
