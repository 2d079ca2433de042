// The export tests build KorvaneProcessor instances, whose parameter tree
// needs a message manager; GoogleTest's own main would not create one.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
