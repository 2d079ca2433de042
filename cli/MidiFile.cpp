#include "MidiFile.h"

#include "files/SafeRead.h"

#include <algorithm>
#include <limits>

namespace kvcli
{

namespace
{

// The Standard MIDI File default: 120 quarter notes per minute.
constexpr std::uint32_t kDefaultTempo = 500000;

std::uint32_t be32(const std::uint8_t* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16)
           | (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

std::uint16_t be16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::string hexByte(unsigned b)
{
    const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[(b >> 4) & 15] + digits[b & 15];
}

// Events read from one track, before the tracks are merged.
struct TrackEvents
{
    std::vector<MidiNoteOn> notes;
    std::vector<MidiTempo> tempos;
};

// Reads the events of one track chunk's body. Offsets in messages count
// from the start of the file, as a hex dump shows them.
class TrackReader
{
public:
    TrackReader(const std::uint8_t* body, std::size_t size, std::size_t fileOffset, int track)
        : p(body), n(size), base(fileOffset), trackIndex(track)
    {
    }

    bool read(TrackEvents& out, std::string& error)
    {
        std::uint64_t tick = 0;
        int status = -1; // running status; none at the start of a track
        while (pos < n)
        {
            const std::size_t eventStart = pos;
            std::uint32_t delta = 0;
            if (!readVarLen(delta, "a delta time", error))
                return false;
            tick += delta;

            if (pos >= n)
                return fail("an event runs past the end of the track", eventStart, error);
            const unsigned first = p[pos];
            if (first >= 0x80)
            {
                ++pos;
                // The format has meta and system exclusive events cancel
                // running status, but files from some sequencers lean on it
                // after them; what such a data byte means is plain, so the
                // channel status stays in effect, as most players keep it.
                if (first == 0xFF)
                {
                    bool endOfTrack = false;
                    if (!readMeta(tick, out, endOfTrack, error))
                        return false;
                    if (endOfTrack)
                        return true;
                    continue;
                }
                if (first == 0xF0 || first == 0xF7)
                {
                    std::uint32_t length = 0;
                    if (!readVarLen(length, "a system exclusive length", error) || !skip(length, eventStart, error))
                        return false;
                    continue;
                }
                if (first >= 0xF0)
                    return fail("status byte " + hexByte(first) + " has no place in a MIDI file", eventStart, error);
                status = static_cast<int>(first);
            }
            else if (status < 0)
            {
                return fail("running status with no status byte before it (data byte " + hexByte(first) + ")",
                            eventStart, error);
            }

            // A channel message: program change and channel pressure carry one
            // data byte, every other kind two.
            const int kind = status & 0xF0;
            const int dataBytes = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
            if (pos + static_cast<std::size_t>(dataBytes) > n)
                return fail("an event runs past the end of the track", eventStart, error);
            for (int i = 0; i < dataBytes; ++i)
                if (p[pos + static_cast<std::size_t>(i)] >= 0x80)
                    return fail("data byte " + hexByte(p[pos + static_cast<std::size_t>(i)]) + " of a "
                                    + hexByte(static_cast<unsigned>(status)) + " message is above 0x7F",
                                eventStart, error);
            if (kind == 0x90 && p[pos + 1] > 0)
            {
                MidiNoteOn note;
                note.tick = tick;
                note.track = trackIndex;
                note.channel = status & 0x0F;
                note.note = p[pos];
                note.velocity = p[pos + 1];
                out.notes.push_back(note);
            }
            pos += static_cast<std::size_t>(dataBytes);
        }
        // A track that ends without its end-of-track event still holds every
        // event it has: accepted, as most players do.
        return true;
    }

private:
    bool fail(const std::string& what, std::size_t at, std::string& error) const
    {
        error = "track " + std::to_string(trackIndex + 1) + ": " + what + " (byte " + std::to_string(base + at) + ")";
        return false;
    }

    // A variable-length quantity: seven bits a byte, at most four bytes.
    bool readVarLen(std::uint32_t& value, const char* what, std::string& error)
    {
        const std::size_t start = pos;
        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            if (pos >= n)
                return fail(std::string(what) + " runs past the end of the track", start, error);
            const unsigned b = p[pos++];
            value = (value << 7) | (b & 0x7F);
            if ((b & 0x80) == 0)
                return true;
        }
        return fail(std::string(what) + " is longer than four bytes", start, error);
    }

    bool skip(std::uint32_t length, std::size_t eventStart, std::string& error)
    {
        if (length > n - pos)
            return fail("an event runs past the end of the track", eventStart, error);
        pos += length;
        return true;
    }

    bool readMeta(std::uint64_t tick, TrackEvents& out, bool& endOfTrack, std::string& error)
    {
        const std::size_t eventStart = pos - 1;
        if (pos >= n)
            return fail("an event runs past the end of the track", eventStart, error);
        const unsigned type = p[pos++];
        std::uint32_t length = 0;
        if (!readVarLen(length, "a meta event length", error))
            return false;
        const std::size_t body = pos;
        if (!skip(length, eventStart, error))
            return false;

        if (type == 0x2F)
        {
            endOfTrack = true;
        }
        else if (type == 0x51)
        {
            if (length != 3)
                return fail("a tempo event of " + std::to_string(length) + " bytes instead of 3", eventStart, error);
            const std::uint32_t micros = (static_cast<std::uint32_t>(p[body]) << 16)
                                         | (static_cast<std::uint32_t>(p[body + 1]) << 8) | p[body + 2];
            if (micros == 0)
                return fail("a tempo of 0 microseconds per quarter note", eventStart, error);
            out.tempos.push_back({ tick, micros });
        }
        return true;
    }

    const std::uint8_t* p;
    std::size_t n;
    std::size_t pos = 0;
    std::size_t base;
    int trackIndex;
};

} // namespace

bool parseMidi(const std::uint8_t* data, std::size_t size, MidiFile& out, std::string& error)
{
    out = MidiFile();
    if (size < 4 || data[0] != 'M' || data[1] != 'T' || data[2] != 'h' || data[3] != 'd')
    {
        error = "not a Standard MIDI File (it does not start with \"MThd\")";
        return false;
    }
    if (size < 14)
    {
        error = "the file ends inside its header";
        return false;
    }
    const std::uint32_t headerLength = be32(data + 4);
    if (headerLength < 6)
    {
        error = "the header is " + std::to_string(headerLength) + " bytes long, less than the 6 it needs";
        return false;
    }
    if (headerLength > size - 8)
    {
        error = "the file ends inside its header";
        return false;
    }
    const int format = be16(data + 8);
    const int numTracks = be16(data + 10);
    const std::uint16_t division = be16(data + 12);
    if (format == 2)
    {
        error = "a format 2 file (independent sequences) cannot be played; play reads formats 0 and 1";
        return false;
    }
    if (format > 2)
    {
        error = "unknown file format " + std::to_string(format) + " in the header (0, 1 or 2)";
        return false;
    }
    if (format == 0 && numTracks != 1)
    {
        error = "a format 0 file must hold one track, the header announces " + std::to_string(numTracks);
        return false;
    }
    if ((division & 0x8000) != 0)
    {
        error = "the file times its events in SMPTE frames, not in ticks per quarter note; play needs ticks "
                "per quarter note (save the file from a sequencer with a musical time base)";
        return false;
    }
    if (division == 0)
    {
        error = "the header gives 0 ticks per quarter note";
        return false;
    }

    out.format = format;
    out.numTracks = numTracks;
    out.ticksPerQuarter = division;

    // Chunks follow the header. Chunks of other types are skipped, as the
    // format asks; bytes after the last announced track are ignored.
    std::vector<TrackEvents> tracks;
    std::size_t pos = 8 + static_cast<std::size_t>(headerLength);
    while (static_cast<int>(tracks.size()) < numTracks)
    {
        if (size - pos < 8)
        {
            error = "the file is truncated: the header announces " + std::to_string(numTracks) + " track"
                    + (numTracks == 1 ? "" : "s") + ", the file holds " + std::to_string(tracks.size());
            return false;
        }
        const std::uint32_t length = be32(data + pos + 4);
        const bool isTrack = data[pos] == 'M' && data[pos + 1] == 'T' && data[pos + 2] == 'r' && data[pos + 3] == 'k';
        if (length > size - pos - 8)
        {
            error = isTrack ? "track " + std::to_string(tracks.size() + 1) + " is " + std::to_string(length)
                                  + " bytes long, past the end of the file (" + std::to_string(size - pos - 8)
                                  + " bytes are left)"
                            : "a chunk at byte " + std::to_string(pos) + " runs past the end of the file";
            return false;
        }
        if (isTrack)
        {
            TrackEvents events;
            TrackReader reader(data + pos + 8, length, pos + 8, static_cast<int>(tracks.size()));
            if (!reader.read(events, error))
                return false;
            tracks.push_back(std::move(events));
        }
        pos += 8 + static_cast<std::size_t>(length);
    }

    // Merge: play order by tick, then track, then order within the track;
    // each track's events are already in tick order. A file of millions of
    // notes is held once (a single track's events are taken over, each
    // track's are freed as soon as they are merged), and sorted only when
    // the tracks interleave.
    std::size_t noteCount = 0;
    std::size_t tempoCount = 0;
    for (const auto& t : tracks)
    {
        noteCount += t.notes.size();
        tempoCount += t.tempos.size();
    }
    if (tracks.size() == 1)
    {
        out.notes = std::move(tracks.front().notes);
        out.tempos = std::move(tracks.front().tempos);
    }
    else
    {
        out.notes.reserve(noteCount);
        out.tempos.reserve(tempoCount);
        for (auto& t : tracks)
        {
            out.notes.insert(out.notes.end(), t.notes.begin(), t.notes.end());
            out.tempos.insert(out.tempos.end(), t.tempos.begin(), t.tempos.end());
            t = TrackEvents();
        }
    }
    tracks.clear();
    const auto byNoteTick = [](const MidiNoteOn& a, const MidiNoteOn& b) { return a.tick < b.tick; };
    const auto byTempoTick = [](const MidiTempo& a, const MidiTempo& b) { return a.tick < b.tick; };
    if (!std::is_sorted(out.notes.begin(), out.notes.end(), byNoteTick))
        std::stable_sort(out.notes.begin(), out.notes.end(), byNoteTick);
    if (!std::is_sorted(out.tempos.begin(), out.tempos.end(), byTempoTick))
        std::stable_sort(out.tempos.begin(), out.tempos.end(), byTempoTick);

    // One tempo per tick, the last given; the default from tick 0 until the first.
    std::vector<MidiTempo> map { { 0, kDefaultTempo } };
    for (const auto& t : out.tempos)
    {
        if (t.tick == map.back().tick)
            map.back() = t;
        else
            map.push_back(t);
    }
    out.tempos = std::move(map);
    return true;
}

std::int64_t MidiFile::sampleAt(std::uint64_t tick, int sampleRate) const
{
    // Time in microseconds times ticks per quarter note: the sum over the
    // tempo segments before tick of (ticks in the segment) x (us per quarter).
    // 128 bits hold it for any tick and tempo a file can give.
    using U128 = unsigned __int128;
    U128 scaledMicros = 0;
    std::uint64_t segmentStart = 0;
    std::uint32_t tempo = kDefaultTempo;
    for (const auto& t : tempos)
    {
        if (t.tick >= tick)
            break;
        scaledMicros += static_cast<U128>(t.tick - segmentStart) * tempo;
        segmentStart = t.tick;
        tempo = t.microsPerQuarter;
    }
    scaledMicros += static_cast<U128>(tick - segmentStart) * tempo;

    // samples = scaledMicros * rate / (ticksPerQuarter * 10^6), to the nearest.
    const U128 denominator = static_cast<U128>(std::max(ticksPerQuarter, 1)) * 1000000u;
    const U128 samples = (scaledMicros * static_cast<U128>(std::max(sampleRate, 0)) * 2u + denominator) / (denominator * 2u);
    const U128 limit = static_cast<U128>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(samples > limit ? limit : samples);
}

bool readMidiFile(const std::string& path, MidiFile& out, std::string& error)
{
    // A MIDI file may come from anyone: only a regular file of reasonable
    // size is read at all, never a device or a pipe that reads or waits
    // without end.
    std::vector<char> bytes;
    std::string reason;
    if (!kvfiles::readRegularFile(path, kMaxFileBytes, "MIDI file", bytes, reason))
    {
        error = "the MIDI file " + path + " " + reason;
        return false;
    }
    if (!parseMidi(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out, reason))
    {
        error = path + ": " + reason;
        return false;
    }
    return true;
}

} // namespace kvcli
