// The export tests build a KorvaneProcessor to compare with, and its
// parameter tree needs a message manager; GoogleTest's own main has none.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
