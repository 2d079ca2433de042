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

namespace
{

// One notch of the mouse wheel on a knob, as the editor's knob sends it: a
// whole gesture of its own, marked as wheel-made.
void wheelTo(KorvaneProcessor& proc, const juce::String& id, float value)
{
    const KorvaneProcessor::ScopedWheelChange wheel;
    auto& p = param(proc, id);
    p.beginChangeGesture();
    p.setValueNotifyingHost(value);
    p.endChangeGesture();
}

void wheelNotch(KorvaneProcessor& proc, const juce::String& id, float delta)
{
    wheelTo(proc, id, juce::jlimit(0.0f, 1.0f, param(proc, id).getValue() + delta));
}

int undoableSteps(KorvaneProcessor& proc)
{
    int n = 0;
    while (proc.canUndo())
    {
        proc.undo();
        ++n;
    }
    for (int i = 0; i < n; ++i)
        proc.redo();
    return n;
}

struct WheelCase
{
    const char* name;
    std::function<void(KorvaneProcessor&)> scroll;
    int steps; // after "Generate Snare"
    const char* top;
};

class WheelSteps : public ::testing::TestWithParam<WheelCase>
{
};

TEST_P(WheelSteps, NotchesOfOneKnobLessThanASecondApartAreOneStep)
{
    const WheelCase& c = GetParam();
    KorvaneProcessor proc;
    proc.randomize(1, 3); // "Generate Snare"
    c.scroll(proc);
    EXPECT_EQ(undoableSteps(proc), 1 + c.steps);
    EXPECT_EQ(proc.undoStepName(), juce::String(c.top));
}

INSTANTIATE_TEST_SUITE_P(
    Scrolls, WheelSteps,
    ::testing::Values(
        WheelCase { "ManyNotches",
                    [](KorvaneProcessor& p) {
                        for (int i = 0; i < 300; ++i)
                            wheelNotch(p, "kick_decay", i < 200 ? 0.003f : -0.002f);
                    },
                    1, "Kick Decay" },
        WheelCase { "BackToWhereItBegan",
                    [](KorvaneProcessor& p) {
                        param(p, "kick_decay").setValueNotifyingHost(0.5f); // automation: no step
                        for (float v : { 0.51f, 0.52f, 0.53f, 0.52f, 0.51f, 0.5f })
                            wheelTo(p, "kick_decay", v);
                    },
                    0, "Generate Snare" },
        WheelCase { "TwoKnobs",
                    [](KorvaneProcessor& p) {
                        for (int i = 0; i < 5; ++i)
                            wheelNotch(p, "kick_decay", 0.01f);
                        for (int i = 0; i < 5; ++i)
                            wheelNotch(p, "kick_tune", 0.01f);
                        wheelNotch(p, "kick_decay", 0.01f);
                    },
                    3, "Kick Decay" },
        WheelCase { "ADragBetween",
                    [](KorvaneProcessor& p) {
                        wheelNotch(p, "kick_decay", 0.01f);
                        dragKnob(p, "kick_decay", { 0.3f, 0.35f });
                        wheelNotch(p, "kick_decay", 0.01f);
                    },
                    3, "Kick Decay" },
        WheelCase { "AnUndoBetween",
                    [](KorvaneProcessor& p) {
                        p.mutate(0, 4);
                        wheelNotch(p, "kick_decay", 0.01f);
                        p.undo();
                        wheelNotch(p, "kick_decay", 0.02f);
                    },
                    2, "Kick Decay" },
        WheelCase { "ASecondsPause",
                    [](KorvaneProcessor& p) {
                        wheelNotch(p, "kick_decay", 0.01f);
                        juce::Thread::sleep(1100);
                        wheelNotch(p, "kick_decay", 0.01f);
                    },
                    2, "Kick Decay" }),
    [](const auto& info) { return std::string(info.param.name); });

// A gesture whose end never comes (its knob went away) blocks nothing: the
// steps of the producer's own end it, and later knob changes are recorded.
TEST(UndoHistory, AGestureThatNeverEndsBlocksNoLaterStep)
{
    struct Case
    {
        const char* name;
        std::function<void(KorvaneProcessor&)> meanwhile;
        const char* stepBefore; // the step under the later drag's
    };
    const Case cases[] = {
        { "an undo", [](KorvaneProcessor& p) { p.undo(); }, "" },
        { "a redo", [](KorvaneProcessor& p) { p.undo(); p.redo(); }, "Generate Snare" },
        { "Generate", [](KorvaneProcessor& p) { p.randomize(2, 9); }, "Generate Clap" },
        { "a kit", [](KorvaneProcessor& p) { p.chooseKit(4); }, "Kit Jazz Room" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        KorvaneProcessor proc;
        proc.randomize(1, 3);
        auto& lost = param(proc, "kick_decay");
        lost.beginChangeGesture();
        lost.setValueNotifyingHost(0.9f);
        c.meanwhile(proc);

        dragKnob(proc, "tom_tune", { 0.2f, 0.8f });
        EXPECT_EQ(proc.undoStepName(), "Tom Tune");
        proc.undo();
        EXPECT_EQ(proc.undoStepName(), juce::String(c.stepBefore));
    }
}

// A drag under way when the producer's own step comes keeps what it did so
// far as a step of its own, and what it does afterwards becomes one more.
TEST(UndoHistory, AStepInTheMiddleOfADragSplitsTheDrag)
{
    KorvaneProcessor proc;
    auto& decay = param(proc, "kick_decay");
    const float start = decay.getValue();
    decay.beginChangeGesture();
    decay.setValueNotifyingHost(0.7f);
    proc.randomize(3, 5);
    decay.setValueNotifyingHost(0.8f);
    decay.endChangeGesture();

    EXPECT_EQ(proc.undoStepName(), "Kick Decay");
    proc.undo();
    EXPECT_NEAR(decay.getValue(), 0.7f, 1e-6f);
    EXPECT_EQ(proc.undoStepName(), "Generate Tom");
    proc.undo();
    EXPECT_EQ(proc.undoStepName(), "Kick Decay");
    proc.undo();
    EXPECT_NEAR(decay.getValue(), start, 1e-6f);
    EXPECT_FALSE(proc.canUndo());
}

// Each step keeps two whole sounds; a name is part of them, so the history is
// bounded by the memory its steps take as well as by their number.
TEST(UndoHistory, IsBoundedByMemory)
{
    kvhistory::History history;
    kvhistory::Sound a, b;
    a.values.assign(103, 0.25f);
    b.values.assign(103, 0.75f);
    const std::string megabyte(1 << 20, 'x');
    for (int i = 0; i < 40; ++i)
    {
        kvhistory::Sound before = i % 2 == 0 ? a : b;
        kvhistory::Sound after = i % 2 == 0 ? b : a;
        before.kitName = megabyte;
        after.kitName = megabyte;
        ASSERT_TRUE(history.push("Load " + std::to_string(i), before, after));
    }
    EXPECT_GE(history.size(), 1u);
    EXPECT_LE(history.size() * 2 * megabyte.size(), kvhistory::History::kMaxBytes);
    EXPECT_EQ(history.undoName(), "Load 39") << "the newest step stays";

    // Ordinary steps keep the full count.
    kvhistory::History small;
    for (size_t i = 0; i < kvhistory::History::kMaxSteps + 10; ++i)
        small.push("Step", i % 2 == 0 ? a : b, i % 2 == 0 ? b : a);
    EXPECT_EQ(small.size(), kvhistory::History::kMaxSteps);
}

} // namespace
