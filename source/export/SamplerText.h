#pragma once
// What the sampler formats' writers share (SfzWriter, HydrogenWriter,
// DrumGizmoWriter): escaping and numbers in their texts, the hats' choke
// group, and writing a finished text file.
// Threads: any; writeText may run beside other writes.

#include <juce_core/juce_core.h>

namespace kvexport
{

// The hats' choke group in SFZ and Hydrogen.
constexpr int kHatGroup = 1;

juce::String xmlEscape(const juce::String& s);
// A number as short as it can be written: "0.5", "1", "0.247059".
juce::String number(double v);
// The closed or the open hat.
bool isHat(int inst);

// Writes text (UTF-8, "\n" line ends; a "\r" is dropped) as a new file
// through the one file writer (files/SafeWrite.h): whole or absent; a file
// already there is never replaced. Creates the folder when missing.
bool writeText(const juce::File& file, const juce::String& text, juce::String& error);

} // namespace kvexport
