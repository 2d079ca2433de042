#include "UndoSteps.h"

namespace kvproc
{

UndoSteps::UndoSteps(std::function<kvhistory::Sound()> captureSound,
                     std::function<void(const kvhistory::Sound&)> restoreSound)
    : capture(std::move(captureSound)), restore(std::move(restoreSound))
{
}

void UndoSteps::push(const juce::String& name, kvhistory::Sound before, kvhistory::Sound after)
{
    if (history.push(name.toStdString(), std::move(before), std::move(after)))
        ++changes;
}

bool UndoSteps::undo()
{
    const kvhistory::Sound* sound = history.undo();
    if (sound == nullptr)
        return false;
    const kvhistory::Sound target = *sound;
    restore(target);
    ++changes;
    return true;
}

bool UndoSteps::redo()
{
    const kvhistory::Sound* sound = history.redo();
    if (sound == nullptr)
        return false;
    const kvhistory::Sound target = *sound;
    restore(target);
    ++changes;
    return true;
}

void UndoSteps::knobGesture(int, const juce::String& name, bool starting)
{
    if (recording)
        return;
    if (starting)
    {
        if (knobGestures++ == 0)
        {
            knobBefore = capture();
            knobStepName = name;
        }
        return;
    }
    if (knobGestures == 0 || --knobGestures > 0)
        return;
    push(knobStepName, knobBefore, capture());
}

} // namespace kvproc
