// The standalone app: JUCE's standalone window and application, with one
// change to the Options menu. "Load a saved state..." reads the file the way
// every state file is read in Korvane (kvkits::readStateFile): a folder, a
// device such as /dev/zero, an oversized or a cut-short file is refused with
// a message instead of being read without end, and so is a block the one
// state check refuses (StateFormat.h: a document type, another root element...).
// A loaded state is one undo step.
// "Save current state..." writes through Korvane's one writer of finished
// files (files/SafeWrite.h): the file is complete or, after a failure, as it
// was; it is flushed to disk before it takes the name.

#include "files/SafeWrite.h"
#include "processor/PluginProcessor.h"
#include "processor/UserKits.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <memory>

namespace
{

class KorvaneWindow : public juce::StandaloneFilterWindow
{
public:
    using juce::StandaloneFilterWindow::StandaloneFilterWindow;

private:
    // The Options button: JUCE's menu, item for item.
    void buttonClicked(juce::Button*) override
    {
        juce::PopupMenu m;
        m.addItem(1, TRANS("Audio/MIDI Settings..."));
        m.addSeparator();
        m.addItem(2, TRANS("Save current state..."));
        m.addItem(3, TRANS("Load a saved state..."));
        m.addSeparator();
        m.addItem(4, TRANS("Reset to default state"));
        juce::Component::SafePointer<KorvaneWindow> self(this);
        m.showMenuAsync(juce::PopupMenu::Options(), [self](int result) {
            if (self != nullptr)
                self->menuChosen(result);
        });
    }

    void menuChosen(int result)
    {
        switch (result)
        {
            case 1: pluginHolder->showAudioSettingsDialog(); break;
            case 2: askUserToSaveState(); break;
            case 3: askUserToLoadState(); break;
            case 4: resetToDefaultState(); break;
            default: break;
        }
    }

    // JUCE's own dialog, as its Options menu has it; the file is written
    // whole, replacing the one chosen (the dialog has asked about that).
    void askUserToSaveState()
    {
        chooser = std::make_unique<juce::FileChooser>(TRANS("Save current state"), pluginHolder->getLastFile(), "*");
        juce::Component::SafePointer<KorvaneWindow> self(this);
        chooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                 | juce::FileBrowserComponent::warnAboutOverwriting,
                             [self](const juce::FileChooser& fc) {
                                 if (self != nullptr && fc.getResult() != juce::File())
                                     self->saveState(fc);
                             });
    }

    void saveState(const juce::FileChooser& fc)
    {
        pluginHolder->setLastFile(fc);
        juce::MemoryBlock data;
        getAudioProcessor()->getStateInformation(data);
        const auto written = kvfiles::writeFile(fc.getResult().getFullPathName().toStdString(), data.getData(),
                                                data.getSize(), kvfiles::IfTaken::replace);
        if (!written)
            juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, TRANS("Error whilst saving"),
                                                   juce::String(written.error));
        else
            kvfiles::syncFolder(fc.getResult().getParentDirectory().getFullPathName().toStdString());
    }

    void askUserToLoadState()
    {
        chooser = std::make_unique<juce::FileChooser>(TRANS("Load a saved state"), lastFolder, "*");
        juce::Component::SafePointer<KorvaneWindow> self(this);
        chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [self](const juce::FileChooser& fc) {
                                 if (self != nullptr && fc.getResult() != juce::File())
                                     self->loadState(fc.getResult());
                             });
    }

    void loadState(const juce::File& file)
    {
        lastFolder = file.getParentDirectory();
        juce::MemoryBlock data;
        juce::String problem;
        bool loaded = kvkits::readStateFile(file, data, problem);
        if (loaded)
        {
            // The processor checks the block as every state is checked
            // (StateFormat.h) and says why it refuses one.
            if (auto* korvane = dynamic_cast<KorvaneProcessor*>(getAudioProcessor()))
                loaded = korvane->loadSoundState(data.getData(), static_cast<int>(data.getSize()), "Load State", {},
                                                 &problem);
            else
                loaded = false;
            if (!loaded && problem.isEmpty())
                problem = "is not a Korvane state file";
        }
        if (!loaded)
            juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, TRANS("Error whilst loading"),
                                                   file.getFullPathName() + " " + problem);
    }

    std::unique_ptr<juce::FileChooser> chooser;
    juce::File lastFolder = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
};

// JUCE's standalone application, making the window above.
class KorvaneApp : public juce::JUCEApplication
{
public:
    KorvaneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        appProperties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        mainWindow = std::make_unique<KorvaneWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false);
        mainWindow->setVisible(true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<KorvaneWindow> mainWindow;
};

} // namespace

// The standalone wrapper's entry point asks for the application here.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new KorvaneApp();
}
