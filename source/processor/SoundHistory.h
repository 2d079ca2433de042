#pragma once
// The producer's history of sound changes, for undo and redo. Each step keeps
// the whole sound before and after it, so an undo or redo puts back every
// value at once, whatever happened in between.
//
// Threads: message thread only (the processor's generation, kit and state
// operations and the editor's gestures all run there).

#include <cstddef>
#include <string>
#include <vector>

namespace kvhistory
{

// Everything a step restores: each sound parameter's normalised value in the
// processor's parameter order (the export switch is not part of the sound),
// the selected instrument, and which kit the sound counts as.
struct Sound
{
    std::vector<float> values;
    int selected = 0;
    int program = 0;
    std::string kitName; // a user kit's name, empty for a factory kit

    bool operator==(const Sound& o) const
    {
        return values == o.values && selected == o.selected && program == o.program && kitName == o.kitName;
    }
    bool operator!=(const Sound& o) const { return !(*this == o); }
};

class History
{
public:
    // At least this many steps are kept; the oldest go first.
    static constexpr size_t kMaxSteps = 200;

    // Records a step; drops every step that could have been redone. A step
    // whose sound did not change (a knob dragged back to where it started)
    // is not recorded. Returns whether it was.
    bool push(std::string name, Sound before, Sound after);

    bool canUndo() const { return position > 0; }
    bool canRedo() const { return position < steps.size(); }
    // Names of the step an undo or a redo would take back or repeat; empty when none.
    std::string undoName() const;
    std::string redoName() const;

    // The sound to restore, and the history moves one step; nullptr when there is nothing to do.
    const Sound* undo();
    const Sound* redo();

    size_t size() const { return steps.size(); }
    void clear();

private:
    struct Step
    {
        std::string name;
        Sound before;
        Sound after;
    };
    std::vector<Step> steps;
    size_t position = 0; // steps [0, position) can be undone
};

} // namespace kvhistory
