/*
 * Keeps the producer's sound changes as a vector of steps with a cursor, position, splitting the
 * ones undo can take back from the ones redo can repeat. Push drops the redo tail, appends a step
 * and trims the oldest by count and byte size. AmendLast rewrites the newest step's ending. Undo
 * and redo only move the cursor and return a sound stored in the vector.
 */
#include "SoundHistory.h"

#include <utility>

namespace kvhistory
{

namespace
{
size_t bytesOf(const Sound& s)
{
    return sizeof(Sound) + s.values.size() * sizeof(float) + s.kitName.size();
}
} // namespace

size_t History::Step::bytes() const
{
    return sizeof(Step) + name.size() + bytesOf(before) + bytesOf(after);
}

bool History::push(std::string name, Sound before, Sound after)
{
    if (before == after)
        return false;
    // A new step after undos drops the redo steps.
    for (size_t i = position; i < steps.size(); ++i)
        totalBytes -= steps[i].bytes();
    steps.resize(position);
    steps.push_back({ std::move(name), std::move(before), std::move(after), nextId++ });
    totalBytes += steps.back().bytes();
    trim();
    // Set after trim, because trim erases from the front and shifts every index.
    position = steps.size();
    return true;
}

void History::trim()
{
    size_t drop = 0;
    size_t bytes = totalBytes;
    // Stops with one step left, so the newest stays even when it alone exceeds kMaxBytes; with 201
    // steps, one is dropped.
    while (steps.size() - drop > 1 && (steps.size() - drop > kMaxSteps || bytes > kMaxBytes))
        bytes -= steps[drop++].bytes();
    if (drop == 0)
        return;
    steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(drop));
    totalBytes = bytes;
}

unsigned long long History::lastStepId() const
{
    // Zero while redo steps exist, so amending never rewrites a step behind the cursor.
    return position > 0 && position == steps.size() ? steps.back().id : 0;
}

bool History::amendLast(Sound after)
{
    if (lastStepId() == 0)
        return false;
    Step& last = steps.back();
    totalBytes -= last.bytes();
    if (last.before == after)
    {
        // Its bytes were already subtracted above.
        steps.pop_back();
        position = steps.size();
        return true;
    }
    last.after = std::move(after);
    totalBytes += last.bytes();
    trim();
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
    // Points into steps, so it lasts only until the next push, amendLast or clear.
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
    totalBytes = 0;
}

} // namespace kvhistory
