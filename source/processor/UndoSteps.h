#pragma once
// The producer's undo steps: recording the processor's own changes as named
// steps, the editor's knob gestures as steps of their own, and undo and redo.
// The history itself (what a step keeps, how many are kept) is
// kvhistory::History (SoundHistory.h).
//
// Threads: message thread only.

#include "processor/SoundHistory.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>

namespace kvproc
{

class UndoSteps
{
public:
    // capture returns the sound now; restore puts a sound back, as one change
    // of the processor's own (its gestures are no knob gestures).
    UndoSteps(std::function<kvhistory::Sound()> capture, std::function<void(const kvhistory::Sound&)> restore);

    // Runs change as one step named name, unless a step is already being
    // recorded (then change is part of that one). A step that changed
    // nothing is not recorded.
    template <class Change>
    void record(const juce::String& name, Change&& change)
    {
        if (recording)
        {
            change();
            return;
        }
        const kvhistory::Sound before = capture();
        recording = true;
        change();
        recording = false;
        push(name, before, capture());
    }
    bool isRecording() const { return recording; }

    bool canUndo() const { return history.canUndo(); }
    bool canRedo() const { return history.canRedo(); }
    juce::String undoName() const { return juce::String(history.undoName()); }
    juce::String redoName() const { return juce::String(history.redoName()); }
    // Put back the sound before the last step, or after the next one; false
    // when there is none.
    bool undo();
    bool redo();
    // Counts every change of the history (a new step, an undo, a redo).
    int version() const { return changes; }

    // A change gesture of the editor's knob on parameter index (name: the
    // parameter's name, the step's name). From the first begin to the last
    // end is one step.
    void knobGesture(int index, const juce::String& name, bool starting);

private:
    void push(const juce::String& name, kvhistory::Sound before, kvhistory::Sound after);

    std::function<kvhistory::Sound()> capture;
    std::function<void(const kvhistory::Sound&)> restore;
    kvhistory::History history;
    int changes = 0;
    bool recording = false;      // a step of ours is running: its gestures are not knob gestures
    int knobGestures = 0;        // knob gestures now open
    kvhistory::Sound knobBefore; // the sound when the first of them began
    juce::String knobStepName;
};

} // namespace kvproc
