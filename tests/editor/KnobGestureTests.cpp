// The knobs' change gestures and the undo history: a scroll of the mouse
// wheel is one step however many notches it has, and a drag whose knob goes
// away in the middle (an undo that selects another instrument, the window
// closing) still ends its gesture, for the host and for the history.

#include "EditorProbe.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// What a host sees of the gestures: every begin must be followed by an end.
struct HostGestures : juce::AudioProcessorListener
{
    std::vector<int> open;
    explicit HostGestures(int numParams) : open(static_cast<size_t>(numParams), 0) {}
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        ++open[static_cast<size_t>(index)];
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        --open[static_cast<size_t>(index)];
    }
    int stillOpen() const
    {
        int n = 0;
        for (int o : open)
            n += o;
        return n;
    }
};

class KnobGestures : public EditorFixture
{
protected:
    // The instrument knob captioned name (the selected instrument's).
    kvui::Knob& knob(const juce::String& name)
    {
        for (const auto& k : probe->instKnobs())
            if (k->nameLabel.getText() == name)
                return *k;
        ADD_FAILURE() << "no knob " << name;
        return *probe->instKnobs().front();
    }

    // One notch of the mouse wheel over the knob, no button held, at its own
    // time (the slider ignores a second event of the same time).
    void wheel(juce::Slider& slider, float delta)
    {
        eventTime = eventTime + juce::RelativeTime::milliseconds(20);
        const auto centre = slider.getLocalBounds().getCentre().toFloat();
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), centre, juce::ModifierKeys(),
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &slider, &slider, eventTime, centre, eventTime,
                                 0, false);
        juce::MouseWheelDetails details {};
        details.deltaY = delta;
        slider.mouseWheelMove(e, details);
    }

    // Presses the mouse on the slider and drags it up by pixels, without letting go.
    void startDrag(juce::Slider& slider, float pixels)
    {
        const auto centre = slider.getLocalBounds().getCentre().toFloat();
        slider.mouseDown(mouseEvent(slider, centre, centre));
        slider.mouseDrag(mouseEvent(slider, centre.translated(0.0f, -pixels), centre));
    }

    void finishDrag(juce::Slider& slider, float pixels)
    {
        const auto centre = slider.getLocalBounds().getCentre().toFloat();
        const auto to = centre.translated(0.0f, -pixels);
        slider.mouseDrag(mouseEvent(slider, to, centre));
        slider.mouseUp(mouseEvent(slider, to, centre));
    }

    juce::Time eventTime = juce::Time::getCurrentTime();
};

TEST_F(KnobGestures, AScrollOfManyNotchesIsOneStep)
{
    editor->select(1);
    probe->generate().onClick(); // "Generate Snare"
    tick();
    editor->select(0);
    tick();

    // More notches than the history keeps steps, up and then partly back down.
    auto& decay = knob("Decay");
    const double before = decay.slider.getValue();
    for (int i = 0; i < 150; ++i)
        wheel(decay.slider, 0.02f);
    for (int i = 0; i < 100; ++i)
        wheel(decay.slider, -0.02f);
    for (int i = 0; i < 60; ++i)
        wheel(decay.slider, 0.02f);
    ASSERT_NE(decay.slider.getValue(), before);

    EXPECT_EQ(proc.undoStepName(), "Kick Decay");
    proc.undo();
    EXPECT_EQ(proc.undoStepName(), "Generate Snare") << "one undo takes the whole scroll back";
    EXPECT_DOUBLE_EQ(proc.parameters.getParameter("kick_decay")->convertFrom0to1(
                         proc.parameters.getParameter("kick_decay")->getValue()),
                     before);
}

TEST_F(KnobGestures, AKnobRebuiltByAnUndoInTheMiddleOfADragEndsItsGesture)
{
    HostGestures host(proc.getParameters().size());
    proc.addListener(&host);

    editor->select(1);
    probe->generate().onClick(); // a step taken with the snare selected
    tick();
    editor->select(0);
    tick();

    startDrag(knob("Decay").slider, 30.0f);
    EXPECT_EQ(host.stillOpen(), 1);
    // Ctrl+Z while the mouse button is still down: the snare comes back, and
    // with it the snare's knobs; the kick's decay knob goes mid-drag.
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('z', juce::ModifierKeys::commandModifier, 0)));
    tick();
    ASSERT_EQ(probe->selectedInst(), 1);
    EXPECT_EQ(host.stillOpen(), 0) << "the host is left with an open gesture";

    // Knob changes are recorded again.
    auto& tune = knob("Tune");
    startDrag(tune.slider, 10.0f);
    finishDrag(tune.slider, 40.0f);
    EXPECT_EQ(proc.undoStepName(), "Snare Tune");
    EXPECT_EQ(host.stillOpen(), 0);
    proc.removeListener(&host);
}

TEST_F(KnobGestures, ClosingTheEditorInTheMiddleOfADragEndsItsGesture)
{
    HostGestures host(proc.getParameters().size());
    proc.addListener(&host);

    startDrag(knob("Decay").slider, 30.0f);
    EXPECT_EQ(host.stillOpen(), 1);
    editor.reset(); // the window closes
    EXPECT_EQ(host.stillOpen(), 0) << "the host is left with an open gesture";
    EXPECT_EQ(proc.undoStepName(), "Kick Decay") << "the drag up to the close is a step";

    // A new window's knobs are recorded.
    openEditor();
    auto& tune = knob("Tune");
    startDrag(tune.slider, 10.0f);
    finishDrag(tune.slider, 40.0f);
    EXPECT_EQ(proc.undoStepName(), "Kick Tune");
    EXPECT_EQ(host.stillOpen(), 0);
    proc.removeListener(&host);
}

} // namespace
