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
    // At most this many steps are kept, and steps taking at most this many
    // bytes together (names and sounds; an ordinary step takes about 1 KB);
    // the oldest go first, the newest always stays.
    static constexpr size_t kMaxSteps = 200;
    static constexpr size_t kMaxBytes = 8u << 20;

    // Records a step; drops every step that could have been redone. A step
    // whose sound did not change (a knob dragged back to where it started)
    // is not recorded. Returns whether it was.
    bool push(std::string name, Sound before, Sound after);

    // An id of the newest step while it is the one an undo would take back
    // and nothing can be redone; 0 otherwise. Each recorded step gets an id
    // of its own.
    unsigned long long lastStepId() const;
    // The newest step (see lastStepId) now ends with after; a step that then
    // changes nothing is dropped. False when there is no such step.
    bool amendLast(Sound after);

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
        unsigned long long id = 0;
        size_t bytes() const;
    };
    // Drops the oldest steps while there are too many or they take too much.
    void trim();

    std::vector<Step> steps;
    size_t position = 0; // steps [0, position) can be undone
    size_t totalBytes = 0;
    unsigned long long nextId = 1;
};

} // namespace kvhistory
