#pragma once
// The producer's undo steps: recording the processor's own changes as named
// steps, the editor's knob gestures as steps of their own, and undo and redo.
// The history itself (what a step keeps, how much is kept) is
// kvhistory::History (SoundHistory.h).
//
// Knob gestures:
//  - From the first begin to the last end of overlapping gestures is one step,
//    named after the parameter whose gesture began first.
//  - Each mouse-wheel notch (or trackpad scroll event) on a knob is a gesture
//    of its own; the editor marks it with a ScopedWheelChange. Consecutive
//    wheel-made steps of one parameter less than kWheelMergeMs apart are one
//    step, as long as nothing else came between them in the history.
//  - A gesture cannot hold the history up for good: a step of the
//    processor's own, an undo or a redo that comes while gestures are open
//    ends their step first (a step of our own keeps what they did so far as a
//    step; an undo or redo puts back the whole sound anyway, so what they did
//    so far goes with it). Whatever such a gesture does afterwards becomes a
//    step of its own when it ends; if its end never comes (its knob went away
//    in the middle of a drag), nothing waits for it. The editor's knobs end
//    their gestures when they go (kvui::Knob), so an end goes missing only
//    when a control fails to send it.
//
// Threads: message thread only.

#include "processor/SoundHistory.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>
#include <vector>

namespace kvproc
{

// Marks, on this thread, the knob gestures made inside it as wheel-made.
class ScopedWheelChange
{
public:
    ScopedWheelChange();
    ~ScopedWheelChange();
    ScopedWheelChange(const ScopedWheelChange&) = delete;
    ScopedWheelChange& operator=(const ScopedWheelChange&) = delete;
    static bool active();
};

class UndoSteps
{
public:
    // Wheel-made steps of one parameter closer together than this are one.
    static constexpr double kWheelMergeMs = 1000.0;

    // capture returns the sound now; restore puts a sound back, as one change
    // of the processor's own (its gestures are no knob gestures); beforeChange
    // runs before each step of the processor's own, undo and redo (before the
    // sound they start from is taken).
    UndoSteps(std::function<kvhistory::Sound()> capture, std::function<void(const kvhistory::Sound&)> restore,
              std::function<void()> beforeChange);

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
        interruptKnobs(true);
        beforeChange();
        const kvhistory::Sound before = capture();
        recording = true;
        change();
        recording = false;
        push(name, before, capture());
        resumeKnobs();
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
    // parameter's name, the step's name); wheel-made inside a ScopedWheelChange.
    void knobGesture(int index, const juce::String& name, bool starting);

private:
    void push(const juce::String& name, kvhistory::Sound before, kvhistory::Sound after);
    // Before a change that is not a knob's: the open gestures' step ends
    // (recorded when keep is true) and they carry on as strays; after it,
    // resumeKnobs takes the sound their later changes start from.
    void interruptKnobs(bool keep);
    void resumeKnobs();
    bool anyOpen() const;

    std::function<kvhistory::Sound()> capture;
    std::function<void(const kvhistory::Sound&)> restore;
    std::function<void()> beforeChange;
    kvhistory::History history;
    int changes = 0;
    bool recording = false; // a step of ours is running: its gestures are not knob gestures

    // The step of the gestures now open.
    std::vector<int> open;       // per parameter: gestures begun and not yet ended
    bool grouping = false;
    bool groupWheelOnly = false; // every gesture of the step was wheel-made, on one parameter
    int groupParam = -1;
    kvhistory::Sound groupBefore;
    juce::String groupName;

    // Gestures that were open when another change came: their end records
    // what they did since then (from strayBefore).
    std::vector<bool> stray;
    kvhistory::Sound strayBefore;
    std::vector<juce::String> strayNames;

    // The last wheel-made step, which a wheel notch of the same parameter
    // soon after joins.
    int wheelParam = -1;
    double wheelMs = 0.0;
    unsigned long long wheelStep = 0;
};

} // namespace kvproc
