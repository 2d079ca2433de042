/*
 * Undo and redo sit on top of kvhistory::History, which keeps the steps, and the editor's knob
 * gestures are grouped into steps of their own. A thread-local counter marks the gestures made
 * inside a ScopedWheelChange as wheel-made. knobGesture opens a group at the first begin, taking
 * the sound before it, and closes the group when the last open gesture ends. The closed group is
 * pushed as a new step or, for quick wheel notches on one knob, amends the last step. record, undo
 * and redo call interruptKnobs first, which turns open gestures into strays, and resumeKnobs
 * afterwards, which takes the sound those strays start from.
 */
#include "UndoSteps.h"

#include <algorithm>

namespace kvproc
{

namespace
{
// This is a depth rather than a flag, so an inner scope that ends does not clear an outer one on
// the same thread.
thread_local int wheelDepth = 0;
} // namespace

ScopedWheelChange::ScopedWheelChange()
{
    ++wheelDepth;
}

ScopedWheelChange::~ScopedWheelChange()
{
    --wheelDepth;
}

bool ScopedWheelChange::active()
{
    return wheelDepth > 0;
}

UndoSteps::UndoSteps(std::function<kvhistory::Sound()> captureSound,
                     std::function<void(const kvhistory::Sound&)> restoreSound, std::function<void()> beforeEachChange)
    : capture(std::move(captureSound)), restore(std::move(restoreSound)), beforeChange(std::move(beforeEachChange))
{
}

void UndoSteps::push(const juce::String& name, kvhistory::Sound before, kvhistory::Sound after)
{
    // changes grows only when the history takes the step, so a push it refuses leaves version() as
    // it was.
    if (history.push(name.toStdString(), std::move(before), std::move(after)))
        ++changes;
}

bool UndoSteps::undo()
{
    if (!history.canUndo())
        return false;
    // keep is false: what the open gestures did so far is not recorded, because the restored sound
    // replaces it anyway.
    interruptKnobs(false);
    beforeChange();
    const kvhistory::Sound target = *history.undo();
    restore(target);
    ++changes;
    // Any strays now count their later changes from the restored sound.
    resumeKnobs();
    return true;
}

bool UndoSteps::redo()
{
    if (!history.canRedo())
        return false;
    interruptKnobs(false);
    beforeChange();
    const kvhistory::Sound target = *history.redo();
    restore(target);
    ++changes;
    resumeKnobs();
    return true;
}

bool UndoSteps::anyOpen() const
{
    return std::any_of(open.begin(), open.end(), [](int n) { return n > 0; });
}

void UndoSteps::knobGesture(int index, const juce::String& name, bool starting)
{
    // During a step of our own, knob moves belong to that step.
    if (recording || index < 0)
        return;
    const auto slot = static_cast<size_t>(index);
    if (slot >= open.size())
    {
        // The three per-parameter vectors grow together, so slot is valid in each of them
        // afterwards.
        open.resize(slot + 1, 0);
        stray.resize(slot + 1, false);
        strayNames.resize(slot + 1);
    }

    if (starting)
    {
        // A new gesture on a stray's parameter: the stray's end was never seen.
        stray[slot] = false;
        // The first begin fixes the step's before-sound, name and parameter. Later begins can only
        // clear groupWheelOnly.
        const bool wheel = ScopedWheelChange::active();
        if (!grouping)
        {
            grouping = true;
            groupBefore = capture();
            groupName = name;
            groupParam = index;
            groupWheelOnly = wheel;
        }
        else if (!wheel || index != groupParam)
        {
            groupWheelOnly = false;
        }
        strayNames[slot] = name;
        ++open[slot];
        return;
    }

    if (open[slot] == 0)
    {
        // The end of a gesture that another change interrupted: what it did
        // since then is a step of its own, unless a new step is under way.
        if (stray[slot])
        {
            stray[slot] = false;
            if (!grouping)
                push(strayNames[slot], strayBefore, capture());
        }
        return;
    }
    // The step closes only when every parameter's gestures have ended. For example, begin A, begin
    // B, end A keeps it open until end B.
    if (--open[slot] > 0 || anyOpen())
        return;

    grouping = false;
    kvhistory::Sound after = capture();
    const double now = juce::Time::getMillisecondCounterHiRes();
    if (!groupWheelOnly)
    {
        wheelParam = -1;
        push(groupName, std::move(groupBefore), std::move(after));
        return;
    }

    // A notch merges only on the same knob, within kWheelMergeMs of the previous notch, and only
    // while that step is still the newest in the history. For example, notches at 0, 600 and 1700
    // ms make two steps, since wheelMs moves with each notch.
    const bool joins = groupParam == wheelParam && now - wheelMs < kWheelMergeMs && wheelStep != 0
                       && history.lastStepId() == wheelStep;
    if (joins)
    {
        history.amendLast(std::move(after));
        ++changes;
        if (history.lastStepId() != wheelStep)
            wheelParam = -1; // scrolled back to where it began: the step is gone
    }
    else if (history.push(groupName.toStdString(), std::move(groupBefore), std::move(after)))
    {
        ++changes;
        wheelParam = groupParam;
        wheelStep = history.lastStepId();
    }
    else if (groupParam != wheelParam)
    {
        wheelParam = -1; // a notch that changed nothing, on another knob
    }
    wheelMs = now;
}

void UndoSteps::interruptKnobs(bool keep)
{
    // Any interruption ends the wheel merge chain.
    wheelParam = -1;
    if (!grouping)
        return;
    grouping = false;
    if (keep)
        push(groupName, std::move(groupBefore), capture());
    // Every parameter with gestures open becomes a stray and its count is reset. Its later end
    // then takes the open == 0 path.
    for (size_t i = 0; i < open.size(); ++i)
    {
        if (open[i] > 0)
            stray[i] = true;
        open[i] = 0;
    }
}

void UndoSteps::resumeKnobs()
{
    // All strays share this single starting sound.
    if (std::find(stray.begin(), stray.end(), true) != stray.end())
        strayBefore = capture();
}

} // namespace kvproc
