#include "NoteInput.h"

#include <cstdint>
#include <cstring>

namespace kvproc
{

NoteInput::NoteInput()
{
    notes.ensureSize(kCapacityBytes);
}

juce::MidiBuffer& NoteInput::take(const juce::MidiBuffer& host)
{
    notes.clear(); // keeps its storage

    // The buffer's layout: for each event a 32-bit sample position, a 16-bit
    // size and the event's bytes.
    constexpr std::size_t kHeader = sizeof(std::int32_t) + sizeof(std::uint16_t);
    const juce::uint8* p = host.data.begin();
    const juce::uint8* const end = p + host.data.size();
    const std::size_t limit = kCapacityBytes - kAuditionRoomBytes;
    while (p != nullptr && static_cast<std::size_t>(end - p) >= kHeader)
    {
        std::int32_t position = 0;
        std::uint16_t size = 0;
        std::memcpy(&position, p, sizeof(position));
        std::memcpy(&size, p + sizeof(position), sizeof(size));
        const juce::uint8* event = p + kHeader;
        if (static_cast<std::size_t>(end - event) < size)
            break; // garbled: nothing after this can be trusted
        p = event + size;

        const bool note = size == 3 && ((event[0] & 0xF0) == 0x90 || (event[0] & 0xF0) == 0x80)
                          && event[1] < 0x80 && event[2] < 0x80;
        if (!note || static_cast<std::size_t>(notes.data.size()) + kHeader + 3 > limit)
            continue;
        notes.addEvent(event, 3, position);
    }
    return notes;
}

} // namespace kvproc
