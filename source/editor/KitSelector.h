#pragma once
// kvui::KitSelector - the header's kit selector: "<", the kit list and ">".
// The list holds the factory kits, then the user's own kits (files in the
// user kit folder), then "Save Kit...", which asks for a name (and, for a kit
// that exists, whether to replace it) and saves the current sound under it.
// "<" and ">" step through factory kits and user kits alike, wrapping at
// both ends.
//
// Threads: message thread only.

#include "processor/UserKits.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class KorvaneProcessor;

namespace kvui
{

// The kit list: a combo box that fills its list afresh each time it opens,
// so kits saved meanwhile (by the command line, say) are there.
struct KitBox : juce::ComboBox
{
    std::function<void()> beforePopup;
    void showPopup() override
    {
        if (beforePopup)
            beforePopup();
        juce::ComboBox::showPopup();
    }
};

class KitSelector : public juce::Component
{
public:
    explicit KitSelector(KorvaneProcessor& processor);
    ~KitSelector() override;

    void resized() override;

    // Item ids of the list: factory kit i is kFirstFactoryItem + i, user kit
    // j kFirstUserItem + j, and "Save Kit..." kSaveKitItem.
    static constexpr int kFirstFactoryItem = 1;
    static constexpr int kFirstUserItem = 1001;
    static constexpr int kSaveKitItem = 2001;

    // Widths of "<", the list and ">", and the gap between them (pixels).
    static constexpr int kArrowWidth = 28;
    static constexpr int kBoxWidth = 180;
    static constexpr int kGap = 4;
    static constexpr int kWidth = 2 * kArrowWidth + kBoxWidth + 2 * kGap;

    // Reads the user kit folder again and rebuilds the list.
    void refreshKitList();
    // The item that shows the current kit: a user kit by its name, otherwise
    // the program; 0 for a user kit no longer in the folder.
    int currentKitItem() const;
    // Shows the current kit without firing the list's change action; the
    // refresh calls this on every tick, so the list follows program changes
    // from the host, the arrows and undo.
    void followProcessor();

    // The actions of the list and the arrows.
    void kitChosen();
    void step(int delta);

    // "Save Kit...": asks for the kit's name and calls back with it (not at all
    // when cancelled); by default a dialog with a text field.
    std::function<void(std::function<void(const juce::String&)>)> askKitName;
    // Asks whether to replace the existing kit of that name and calls back
    // with the answer; by default an OK/Cancel dialog.
    std::function<void(const juce::String&, std::function<void(bool)>)> confirmReplaceKit;
    // Receives the status line's text after loading or saving a kit.
    std::function<void(const juce::String&)> onStatus;
    // Called after a user kit has been loaded (its state may select another
    // instrument).
    std::function<void()> onKitLoaded;

    KitBox box;
    juce::TextButton prevButton { "<" };
    juce::TextButton nextButton { ">" };

private:
    void loadUserKit(const kvkits::UserKit& kit);
    void saveKit();
    void saveKitNamed(const juce::String& name, bool replace);
    void status(const juce::String& text);

    KorvaneProcessor& proc;
    std::vector<kvkits::UserKit> userKits; // as listed in box

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KitSelector)
};

} // namespace kvui
