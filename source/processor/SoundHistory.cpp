#include "SoundHistory.h"

#include <utility>

namespace kvhistory
{

bool History::push(std::string name, Sound before, Sound after)
{
    if (before == after)
        return false;
    steps.resize(position); // a new step after undos drops the redo steps
    steps.push_back({ std::move(name), std::move(before), std::move(after) });
    if (steps.size() > kMaxSteps)
        steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() - kMaxSteps));
    position = steps.size();
    return true;
}

std::string History::undoName() const
{
    return canUndo() ? steps[position - 1].name : std::string();
}

std::string History::redoName() const
{
    return canRedo() ? steps[position].name : std::string();
}

const Sound* History::undo()
{
    if (!canUndo())
        return nullptr;
    --position;
    return &steps[position].before;
}

const Sound* History::redo()
{
    if (!canRedo())
        return nullptr;
    ++position;
    return &steps[position - 1].after;
}

void History::clear()
{
    steps.clear();
    position = 0;
}

} // namespace kvhistory
