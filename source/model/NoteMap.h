#pragma once
// The MIDI note map: General MIDI percussion notes 35-50 to the six
// instruments, the toms spread over six pitches around the tom's own note 45.
// The processor plays by it, and the command line's MIDI bounce and the
// sampler exports map notes by it. Threads: any.

namespace kv
{

struct NoteHit
{
    int inst = -1; // -1: the note strikes nothing
    float semitones = 0.0f;
};

constexpr NoteHit noteMap(int note)
{
    switch (note)
    {
        case 35: case 36: return { 0, 0.0f };
        case 37: case 38: case 40: return { 1, 0.0f };
        case 39: return { 2, 0.0f };
        case 41: return { 3, -7.0f };
        case 43: return { 3, -4.0f };
        case 45: return { 3, 0.0f };
        case 47: return { 3, 3.0f };
        case 48: return { 3, 5.0f };
        case 50: return { 3, 8.0f };
        case 42: case 44: return { 4, 0.0f };
        case 46: return { 5, 0.0f };
        default: return {};
    }
}

// Every note the map strikes an instrument with, in ascending order.
constexpr int kMappedNotes[] = { 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 50 };

} // namespace kv
