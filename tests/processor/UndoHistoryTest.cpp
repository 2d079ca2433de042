// Undo and redo of the producer's sound changes, and the change gestures the
// host sees around every parameter that a many-parameter change moves.

#include "ProcessorTestUtils.h"

#include <functional>

using namespace kvtest;

namespace
{

// Everything an undo must put back: every parameter's plain value except the
// export switch, the selected instrument and the kit.
struct Shown
{
    std::vector<float> values;
    int selected = 0;
    int program = 0;

    // Plain values compare to within a millionth: a host parameter cannot
    // always hold a value exactly (a default such as 0.22 s lies between two
    // of the values its 0..1 positions reach), so putting one back may land a
    // float step away, as a host's own state restore does.
    bool operator==(const Shown& o) const
    {
        if (values.size() != o.values.size() || selected != o.selected || program != o.program)
            return false;
        for (size_t i = 0; i < values.size(); ++i)
            if (std::abs(values[i] - o.values[i]) > 1e-6f * std::max(1.0f, std::abs(values[i])))
                return false;
        return true;
    }
};

Shown shown(KorvaneProcessor& proc)
{
    Shown s;
    for (auto* p : proc.getParameters())
        if (auto* f = dynamic_cast<juce::AudioParameterFloat*>(p))
            s.values.push_back(f->get());
    s.selected = proc.selected.load();
    s.program = proc.getCurrentProgram();
    return s;
}

// A knob gesture as the editor's slider attachment makes it: begin, several
// values, end.
void dragKnob(KorvaneProcessor& proc, const juce::String& id, std::initializer_list<float> values)
{
    auto& p = param(proc, id);
    p.beginChangeGesture();
    for (float v : values)
        p.setValueNotifyingHost(v);
    p.endChangeGesture();
}

struct StepCase
{
    const char* name;      // the step's name in the history
    std::function<void(KorvaneProcessor&)> step;
};

class UndoStep : public ::testing::TestWithParam<StepCase>
{
};

TEST_P(UndoStep, UndoRestoresTheSoundBeforeAndRedoTheSoundAfter)
{
    const StepCase& c = GetParam();
    KorvaneProcessor proc;
    proc.setCurrentProgram(3);
    proc.selected.store(2);
    const Shown before = shown(proc);

    // The selection moves on before the step: it is part of what comes back.
    c.step(proc);
    const Shown after = shown(proc);
    ASSERT_FALSE(before == after) << "the step changed nothing";
    ASSERT_TRUE(proc.canUndo());
    EXPECT_EQ(proc.undoStepName(), juce::String(c.name));

    proc.selected.store(5);
    proc.undo();
    EXPECT_TRUE(shown(proc) == before);
    EXPECT_TRUE(proc.canRedo());
    EXPECT_EQ(proc.redoStepName(), juce::String(c.name));

    proc.redo();
    EXPECT_TRUE(shown(proc) == after);
    EXPECT_FALSE(proc.canRedo());
}

INSTANTIATE_TEST_SUITE_P(
    EveryKindOfStep, UndoStep,
    ::testing::Values(
        StepCase { "Generate Clap", [](KorvaneProcessor& p) { p.randomize(2, 11); } },
        StepCase { "Mutate Snare", [](KorvaneProcessor& p) { p.mutate(1, 12); } },
        StepCase { "Randomize Kit", [](KorvaneProcessor& p) { p.randomizeKit(13); } },
        StepCase { "Kit 909", [](KorvaneProcessor& p) { p.chooseKit(2); } },
        StepCase { "Load State",
                   [](KorvaneProcessor& p) {
                       KorvaneProcessor other;
                       other.setCurrentProgram(6);
                       other.selected.store(4);
                       const auto block = stateOf(other);
                       ASSERT_TRUE(p.loadSoundState(block.getData(), static_cast<int>(block.getSize()), "Load State"));
                   } },
        StepCase { "Kick Decay", [](KorvaneProcessor& p) { dragKnob(p, "kick_decay", { 0.1f, 0.2f, 0.9f }); } }),
    [](const auto& info) {
        auto name = juce::String(info.param.name).removeCharacters(" ");
        return name.toStdString();
    });

TEST(UndoHistory, KitNameComesBackWithTheSound)
{
    KorvaneProcessor proc;
    KorvaneProcessor other;
    other.setCurrentKitName("Dusty Breaks");
    const auto block = stateOf(other);
    ASSERT_TRUE(proc.loadSoundState(block.getData(), static_cast<int>(block.getSize()), "Kit Dusty Breaks"));
    EXPECT_EQ(proc.currentKitName(), "Dusty Breaks");
    proc.chooseKit(2);
    EXPECT_NE(proc.currentKitName(), "Dusty Breaks");
    proc.undo();
    EXPECT_EQ(proc.currentKitName(), "Dusty Breaks");
}

TEST(UndoHistory, ANewStepDropsTheRedoSteps)
{
    KorvaneProcessor proc;
    proc.randomize(0, 1);
    proc.randomize(1, 2);
    proc.undo();
    ASSERT_TRUE(proc.canRedo());
    proc.mutate(3, 3);
    EXPECT_FALSE(proc.canRedo());
    EXPECT_EQ(proc.undoStepName(), "Mutate Tom");
    proc.undo();
    EXPECT_EQ(proc.undoStepName(), "Generate Kick");
}

TEST(UndoHistory, KeepsAtLeastAHundredStepsAndStopsAtItsLimit)
{
    KorvaneProcessor proc;
    const Shown start = shown(proc);
    const int steps = static_cast<int>(kvhistory::History::kMaxSteps) + 25;
    for (int i = 0; i < steps; ++i)
        proc.mutate(i % kv::kNumInsts, i + 1);

    int undone = 0;
    while (proc.canUndo())
    {
        proc.undo();
        ++undone;
    }
    EXPECT_GE(undone, 100);
    EXPECT_EQ(undone, static_cast<int>(kvhistory::History::kMaxSteps));
    // The oldest steps are gone, so the sound cannot go all the way back.
    EXPECT_FALSE(shown(proc) == start);
}

TEST(UndoHistory, HostChangesAddNoStep)
{
    KorvaneProcessor proc;
    // Automation: values without gestures of ours.
    param(proc, "snare_tune").setValueNotifyingHost(0.8f);
    // A host's program change and a project restore.
    proc.setCurrentProgram(5);
    const auto block = stateOf(proc);
    proc.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_FALSE(proc.canUndo());
    EXPECT_EQ(proc.historyVersion(), 0);
}

TEST(UndoHistory, AKnobDragIsOneStepAndADragBackIsNone)
{
    KorvaneProcessor proc;
    const float start = param(proc, "tom_decay").getValue();
    dragKnob(proc, "tom_decay", { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f });
    const float dragged = param(proc, "tom_decay").getValue();
    dragKnob(proc, "tom_decay", { 0.2f, 0.7f, dragged }); // back where it began: no step
    ASSERT_TRUE(proc.canUndo());
    EXPECT_EQ(proc.undoStepName(), "Tom Decay");
    proc.undo();
    EXPECT_NEAR(param(proc, "tom_decay").getValue(), start, 1e-6f);
    EXPECT_FALSE(proc.canUndo());
}

// A host-side listener: every change that a many-parameter operation makes
// must sit inside a begin/end gesture of the same parameter.
struct GestureLog : juce::AudioProcessorListener
{
    std::vector<int> open; // per parameter: gestures begun and not yet ended
    int changes = 0;
    int changesOutsideGesture = 0;
    int unbalancedEnds = 0;

    explicit GestureLog(int numParams) : open(static_cast<size_t>(numParams), 0) {}

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        ++changes;
        if (open[static_cast<size_t>(index)] == 0)
            ++changesOutsideGesture;
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        ++open[static_cast<size_t>(index)];
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        if (open[static_cast<size_t>(index)]-- == 0)
            ++unbalancedEnds;
    }
};

TEST(HostGestures, EveryChangedParameterIsWrappedInAGesture)
{
    const std::pair<const char*, std::function<void(KorvaneProcessor&)>> operations[] = {
        { "Generate", [](KorvaneProcessor& p) { p.randomize(0, 5); } },
        { "Mutate", [](KorvaneProcessor& p) { p.mutate(4, 6); } },
        { "Randomize Kit", [](KorvaneProcessor& p) { p.randomizeKit(7); } },
        { "kit change", [](KorvaneProcessor& p) { p.chooseKit(7); } },
        { "undo", [](KorvaneProcessor& p) { p.undo(); } },
        { "redo", [](KorvaneProcessor& p) { p.redo(); } },
    };
    KorvaneProcessor proc;
    proc.randomize(5, 8); // something to undo
    for (const auto& [name, operation] : operations)
    {
        SCOPED_TRACE(name);
        GestureLog log(proc.getParameters().size());
        proc.addListener(&log);
        operation(proc);
        proc.removeListener(&log);
        EXPECT_GT(log.changes, 0);
        EXPECT_EQ(log.changesOutsideGesture, 0);
        EXPECT_EQ(log.unbalancedEnds, 0);
        for (int n : log.open)
            EXPECT_EQ(n, 0);
    }
}

} // namespace
