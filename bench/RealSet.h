#pragma once
// The real one-shots the figures are made on, and their split into a tuning
// half and a held-out half, fixed once for all:
//
//   tuning (the search may be tuned on these; their figures are never
//   results): ColomboAcousticDrumkit, ElectricEmpireKit, HardElectro1,
//   Millo-Drums_v.1, Millo_MultiLayered2, Millo_MultiLayered3,
//   TR808EmulationKit, VariBreaks
//   held-out (the reported figures): Audiophob, BJA_Pacific, ForzeeStereo,
//   GMRockKit, Gimme A Hand 1.0, The Black Pearl 1.0, circAfrique v4,
//   rumpf_kit_z01_h2, and the one-shots rendered from the drum kits of
//   MuseScore_General_Lite.sf3 (soundfontFill) where these kits have fewer
//   than 20 of an instrument
//
// Every kit of Debian's hydrogen-drumkits is read from its drumkit.xml: an
// instrument is classified by its name (classify), and its loudest layer
// (the one with the highest velocity bound) is taken, one per instrument.

#include "model/Catalogue.h"

#include <optional>
#include <string>
#include <vector>

namespace kvbench
{

struct RealTarget
{
    kv::Inst inst;
    std::string kit;   // the Hydrogen kit, or "soundfont"
    std::string name;  // the kit's instrument name, or "kit K note N"
    std::string path;  // the audio file
    bool heldOut;
};

const std::vector<std::string>& tuningKits();
const std::vector<std::string>& heldOutKits();

// The instrument a drumkit.xml instrument name stands for, or none for the
// others (cymbals, percussion, rolls, rim shots, side sticks, half-open hats).
std::optional<kv::Inst> classify(const std::string& instrumentName);

// The soundfont one-shots added to the held-out half: "PRESET:NOTE" per
// instrument (rendered by tools/realset/soundfont_oneshots.py), in the order
// they are taken.
const std::vector<std::string>& soundfontFill(kv::Inst inst);

// The whole set, in a fixed order (per instrument: tuning kits, held-out kits,
// then the soundfont's, each kit's instruments in its own order). Held-out
// soundfont one-shots are added while the held-out kits have fewer than
// `wanted` of an instrument; they are read from soundfontDir (a missing file
// is skipped with a line on stderr).
std::vector<RealTarget> realSet(const std::string& drumkits, const std::string& soundfontDir, int wanted = 20);

} // namespace kvbench
