#pragma once
// The saved state block, checked in one place for every reader: a host's
// restore (setStateInformation), a state the producer loads (the app's "Load a
// saved state...", a user kit, korvane-cli's --state and --kit) and the state
// file reader. A block may come from a stranger, so it is checked before the
// framework's XML parser sees any of it.
//
// The block, as getStateInformation writes it (the framework's
// copyXmlToBinary):
//   bytes 0..3   the magic number 0x21324356, little-endian ("VC2!")
//   bytes 4..7   n, the length of the XML text, 32-bit little-endian
//   bytes 8..    the text, n bytes of UTF-8 on a single line, starting with
//                the XML declaration, then one zero byte.
// The XML: a root element PARAMS with the attributes program (the factory kit,
// 0..8), selected (the instrument, 0..5) and, for a user kit, kitName; one
// PARAM element per parameter with the attributes id and value, and, when the
// editor is zoomed, editorScale; the export format where it is not the default:
// exportRate (Hz, or "host"), exportBits (16, 24 or 32), exportFile (wav, aiff
// or flac) and exportChannels (mono).
//
// Refused before parsing (JUCE 7.0.5's parser mishandles each of them):
//  - a block shorter than its frame says (a cut-short file) or larger than
//    kMaxStateBytes;
//  - text that is not valid UTF-8 (the parser can read past its end);
//  - "<?" anywhere but at the very start, where the XML declaration stands
//    (a processing instruction inside an element makes the parser loop for ever);
//  - "<!" that does not open a comment ("<!--") or character data
//    ("<![CDATA["): a document type or an entity declaration, in any case
//    (the parser expands entities recursively without bound and reads the
//    files a document type names); comments and character data it skips safely;
//  - elements nested deeper than kMaxDepth (the parser recurses once per level).
// Refused after parsing: text that is not XML, and a root element other than
// PARAMS. Korvane writes none of these.
// Taken with care: a program outside the factory kits is limited to them (the
// sound is in the stored values; the number only names the kit, and the
// host's program parameter, the kit selector and the export folders need one
// that exists); selected is limited to 0..5; a kitName that fails the kit name
// check (kvkits::checkKitName: a safe file name of at most 100 characters) is
// dropped and the sound still loads; an export format attribute that is not
// one Korvane writes (a rate outside 8 .. 384 kHz or not a whole number, other
// bits, another file type) is ignored, so that part of the format is the
// default, and 32-bit FLAC, which cannot be written, is read as 24-bit FLAC;
// a value that is not a finite number is
// removed, so the parameter restores at its default; an attribute given
// twice counts once, as the first.
//
// Every error is a short lowercase phrase that follows a file's name, as
// kvkits::readStateFile reports it: "is not a Korvane state file (...)".
//
// Threads: any but the audio thread (it allocates). Keeps no state.

#include "export/ExportFormat.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace kvstate
{

// The largest block read. A state of the 103 parameters is about 6 KB; a
// megabyte leaves room for anything a future state may carry.
constexpr std::size_t kMaxStateBytes = 1 << 20;

// Deepest nesting of elements accepted; Korvane writes two levels.
constexpr int kMaxDepth = 16;

// The root element's name, and the names of the attributes Korvane writes.
extern const char* const kRootTag;     // "PARAMS"
extern const char* const kParamTag;    // "PARAM"
extern const char* const kProgramAttr; // "program"
extern const char* const kSelectedAttr; // "selected"
extern const char* const kKitNameAttr; // "kitName"
extern const char* const kEditorScaleAttr; // "editorScale", the editor's zoom, left out at 1
// The export format, each left out at the default's value.
extern const char* const kExportRateAttr;     // "exportRate": Hz, or "host"
extern const char* const kExportBitsAttr;     // "exportBits": 16, 24 or 32
extern const char* const kExportFileAttr;     // "exportFile": wav, aiff or flac
extern const char* const kExportChannelsAttr; // "exportChannels": mono or stereo

// The frame and the text checks above, without parsing: true when the block
// may be handed to the XML parser.
bool checkBlock(const void* data, std::size_t size, juce::String& error);

// What a reader takes from a block that passed every check.
struct State
{
    juce::ValueTree tree;  // root PARAMS, for AudioProcessorValueTreeState::replaceState; without kitName
    int program = 0;       // 0 .. number of factory kits - 1
    int selected = 0;      // 0..5
    juce::String kitName;  // a user kit's checked name, or empty
    double editorScale = 1.0; // the stored editor zoom, finite but not yet limited; not in tree
    kvexport::ExportFormat exportFormat; // the stored export format, writable; not in tree
};

// Adds format to a state's root element, each attribute only where it is not
// the default's, so a state with the default format is as it always was.
void writeExportFormat(juce::ValueTree& state, const kvexport::ExportFormat& format);

// checkBlock, then parses the text and takes the state as described above.
// False, with the reason in error and out untouched, when anything is refused.
bool readState(const void* data, std::size_t size, State& out, juce::String& error);

} // namespace kvstate
