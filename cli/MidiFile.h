#pragma once
// A small Standard MIDI File reader for "korvane-cli play": the note-ons and
// the tempo map of a format 0 or format 1 file, and the sample position of
// any tick at a given sample rate. Needs nothing but the standard library.
//
// What it keeps:
//   - every note-on with a velocity above 0, from every track, in play order
//     (by tick, then track, then order within the track);
//   - every tempo change (meta event 0x51) from every track, merged into one
//     tempo map, as format 1 players do: the tempo is global, whichever track
//     carries it.
// Note-offs, controllers, system exclusive and other meta events are read
// past and dropped. Anything that breaks the file's structure is an error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvcli
{

struct MidiNoteOn
{
    std::uint64_t tick = 0;
    int track = 0;    // 0-based index among the file's tracks
    int channel = 0;  // 0..15
    int note = 0;     // 0..127
    int velocity = 0; // 1..127
};

struct MidiTempo
{
    std::uint64_t tick = 0;
    std::uint32_t microsPerQuarter = 500000;
};

class MidiFile
{
public:
    int format = 0;
    int ticksPerQuarter = 0;
    int numTracks = 0;
    std::vector<MidiNoteOn> notes;  // in play order
    // In tick order, starting at tick 0: a file without a tempo event plays at
    // 120 bpm (500000 us per quarter note), the Standard MIDI File default,
    // and so does any time before the first tempo event. Of several changes
    // at one tick the last (in track order, then file order) holds.
    std::vector<MidiTempo> tempos;

    // The sample on which a tick falls at sampleRate: its time from the tempo
    // map, to the nearest sample (halves away from zero), computed exactly in
    // integers so no rounding builds up over a long file.
    std::int64_t sampleAt(std::uint64_t tick, int sampleRate) const;
};

// Parses the bytes of a file. Returns false with a one-line reason in error
// (without the file name) for a file that is not a Standard MIDI File, is
// truncated, or is malformed, and for what is refused: format 2 and SMPTE
// time division.
bool parseMidi(const std::uint8_t* data, std::size_t size, MidiFile& out, std::string& error);

// The largest MIDI file read: 16 MB is hours of dense drumming, far more
// than the ten minutes play renders.
constexpr std::size_t kMaxFileBytes = 16u * 1024 * 1024;

// Reads and parses the file at path; the error names the file. Only a
// regular file of at most kMaxFileBytes is read (see files/SafeRead.h).
bool readMidiFile(const std::string& path, MidiFile& out, std::string& error);

} // namespace kvcli
