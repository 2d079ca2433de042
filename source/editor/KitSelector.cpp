/*
 * A kit chooser: factory programs and the user's saved kits in one combo box with a Save Kit item,
 * plus previous and next arrows. Ids come in ranges from kFirstFactoryItem and kFirstUserItem,
 * plus the single kSaveKitItem. currentKitItem maps the processor's kit to an id, and kitChosen
 * and step map ids back to a program or a userKits entry. userKits is reread before each popup, so
 * user ids index the list as read then. Saving asks for a name, and for an existing file a
 * confirmation, through replaceable callbacks, then writes the processor's state.
 */
#include "KitSelector.h"

#include "model/Catalogue.h"
#include "processor/PluginProcessor.h"

namespace kvui
{

KitSelector::KitSelector(KorvaneProcessor& p) : proc(p)
{
    // The default name prompt, prefilled with the current kit's name. The modal manager deletes
    // the window once dismissed. done runs only for Save or Return.
    askKitName = [this](std::function<void(const juce::String&)> done) {
        auto* window = new juce::AlertWindow("Save Kit", "A name for this kit:", juce::MessageBoxIconType::NoIcon, this);
        window->addTextEditor("name", proc.currentKitName());
        window->addButton("Save", 1, juce::KeyPress(juce::KeyPress::returnKey));
        window->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
        window->enterModalState(true, juce::ModalCallbackFunction::create([window, done](int result) {
            if (result == 1)
                done(window->getTextEditorContents("name"));
        }), true);
    };
    // Replace answers 1 and Cancel 0, so done gets true only for Replace.
    confirmReplaceKit = [this](const juce::String& name, std::function<void(bool)> done) {
        juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, "Replace Kit",
                                           "A kit named \"" + name + "\" exists already. Replace it?", "Replace",
                                           "Cancel", this,
                                           juce::ModalCallbackFunction::create([done](int r) { done(r == 1); }));
    };

    // The list is rebuilt just before it opens, so kits added to or removed from the folder show
    // up.
    box.beforePopup = [this] { refreshKitList(); };
    refreshKitList();
    box.onChange = [this] { kitChosen(); };
    prevButton.onClick = [this] { step(-1); };
    nextButton.onClick = [this] { step(+1); };

    addAndMakeVisible(prevButton);
    addAndMakeVisible(box);
    addAndMakeVisible(nextButton);
}

KitSelector::~KitSelector() = default;

void KitSelector::resized()
{
    auto r = getLocalBounds();
    prevButton.setBounds(r.removeFromLeft(kArrowWidth));
    r.removeFromLeft(kGap);
    box.setBounds(r.removeFromLeft(kBoxWidth));
    r.removeFromLeft(kGap);
    nextButton.setBounds(r.removeFromLeft(kArrowWidth));
}

void KitSelector::status(const juce::String& text)
{
    if (onStatus)
        onStatus(text);
}

void KitSelector::refreshKitList()
{
    userKits = kvkits::listUserKits();
    box.clear(juce::dontSendNotification);
    // Programs without a name get no item (the combo box refuses empty texts).
    for (int j = 0; j < proc.getNumPrograms(); ++j)
        if (const auto name = proc.getProgramName(j); name.isNotEmpty())
            box.addItem(name, kFirstFactoryItem + j);
    if (!userKits.empty())
    {
        box.addSeparator();
        for (size_t j = 0; j < userKits.size(); ++j)
            box.addItem(userKits[j].name, kFirstUserItem + static_cast<int>(j));
    }
    box.addSeparator();
    box.addItem(juce::String::fromUTF8("Save Kit\xe2\x80\xa6"), kSaveKitItem);
    // Set without notification, so rebuilding the list never triggers kitChosen.
    box.setSelectedId(currentKitItem(), juce::dontSendNotification);
}

int KitSelector::currentKitItem() const
{
    if (const auto name = proc.currentUserKitName(); name.isNotEmpty())
    {
        for (size_t j = 0; j < userKits.size(); ++j)
            if (userKits[j].name == name)
                return kFirstUserItem + static_cast<int>(j);
        return 0; // a kit not (or no longer) in the folder: no item shows
    }
    return kFirstFactoryItem + proc.getCurrentProgram();
}

void KitSelector::followProcessor()
{
    // Compared first so an unchanged box is left alone.
    if (box.getSelectedId() != currentKitItem())
        box.setSelectedId(currentKitItem(), juce::dontSendNotification);
}

void KitSelector::kitChosen()
{
    const int id = box.getSelectedId();
    if (id == kSaveKitItem)
    {
        // The Save item never stays selected: the box returns to the current kit before the prompt
        // opens.
        box.setSelectedId(currentKitItem(), juce::dontSendNotification);
        saveKit();
        return;
    }
    if (id >= kFirstUserItem && id < kFirstUserItem + static_cast<int>(userKits.size()))
    {
        loadUserKit(userKits[static_cast<size_t>(id - kFirstUserItem)]);
        return;
    }
    const int i = id - kFirstFactoryItem;
    // Choosing the factory kit that is already current does nothing.
    if (i >= 0 && i < proc.getNumPrograms() && id != currentKitItem())
        proc.chooseKit(i);
}

void KitSelector::step(int delta)
{
    // Through the factory kits and then the user's kits, wrapping in both
    // directions; the list follows on the next tick.
    const int factory = proc.getNumPrograms();
    const int n = factory + static_cast<int>(userKits.size());
    if (n < 1)
        return;
    const int item = currentKitItem();
    // The position in the combined order: factory programs 0..factory-1, then the user kits. With
    // 3 programs and 2 user kits, the second user kit is c=4. A step of +1 gives (5%5)=0, the
    // first program. A step of -1 from 0 gives ((-1)%5+5)%5=4.
    int c = item >= kFirstUserItem ? factory + item - kFirstUserItem : item - kFirstFactoryItem;
    // With no item shown, +1 starts from n-1 and lands on 0; -1 starts from 0 and lands on n-1.
    if (item == 0)
        c = delta > 0 ? n - 1 : 0; // a kit not in the list: step from its ends
    const int next = ((c + delta) % n + n) % n;
    if (next < factory)
        proc.chooseKit(next);
    else
        loadUserKit(userKits[static_cast<size_t>(next - factory)]);
}

void KitSelector::loadUserKit(const kvkits::UserKit& kit)
{
    juce::MemoryBlock data;
    juce::String problem;
    // On either failure the box goes back to the kit still current.
    if (!kvkits::readStateFile(kit.file, data, problem))
    {
        status("Kit not loaded: " + kit.file.getFileName() + " " + problem);
        box.setSelectedId(currentKitItem(), juce::dontSendNotification);
        return;
    }
    if (!proc.loadSoundState(data.getData(), static_cast<int>(data.getSize()), "Kit " + kit.name, kit.name))
    {
        status("Kit not loaded: " + kit.file.getFileName() + " is not a Korvane state");
        box.setSelectedId(currentKitItem(), juce::dontSendNotification);
        return;
    }
    status("Kit " + kit.name);
    if (onKitLoaded)
        onKitLoaded();
    box.setSelectedId(currentKitItem(), juce::dontSendNotification);
}

void KitSelector::saveKit()
{
    if (!askKitName)
        return;
    juce::Component::SafePointer<KitSelector> self(this);
    // The prompt answers later. The SafePointer makes the answer do nothing if the selector was
    // deleted meanwhile.
    askKitName([self](const juce::String& typed) {
        if (self == nullptr)
            return;
        juce::String clean, problem;
        if (!kvkits::checkKitName(typed, clean, problem))
        {
            self->status("Kit not saved: " + problem);
            return;
        }
        // An existing file is saved over only after the user answers Replace, which passes
        // replace=true.
        if (kvkits::userKitFile(clean).exists() && self->confirmReplaceKit)
        {
            self->confirmReplaceKit(clean, [self, clean](bool replace) {
                if (self != nullptr && replace)
                    self->saveKitNamed(clean, true);
            });
            return;
        }
        self->saveKitNamed(clean, false);
    });
}

void KitSelector::saveKitNamed(const juce::String& name, bool replace)
{
    // The kit takes its name first, so the saved state carries it.
    const juce::String before = proc.currentUserKitName();
    // The name is set before the state is taken, so the saved state carries it. A failed save
    // restores the previous name.
    proc.setCurrentKitName(name);
    juce::MemoryBlock state;
    proc.getStateInformation(state);
    juce::String problem;
    if (!kvkits::saveUserKit(name, state, replace, problem))
    {
        proc.setCurrentKitName(before);
        status("Kit not saved: " + problem);
        return;
    }
    status("Saved kit " + name + " in " + kvkits::userKitFolder().getFullPathName());
    // Rebuilt so the new kit appears in the list and becomes the selected item.
    refreshKitList();
}

} // namespace kvui
