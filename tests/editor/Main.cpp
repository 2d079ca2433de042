// The editor tests need JUCE's GUI subsystem (fonts, desktop, message
// manager) but no display and no running message loop: the tests call the
// editor's actions and its timer callback directly.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
