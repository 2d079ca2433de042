// KorvaneEditor's actions: what the pads and the buttons do, the export jobs
// and their row in the status line. Construction, layout, painting and the
// refresh are in PluginEditor.cpp.

#include "PluginEditor.h"

#include "processor/PluginProcessor.h"

#include <iterator>

using namespace kvui;

namespace
{
// Builds a request with only its kind and instrument set. Kit and sampler exports pass no
// instrument, so inst stays 0. Normalize and the export format are replaced from the processor
// when submitExport queues the job.
ExportRequest requestFor(ExportRequest::Kind kind, int inst = 0)
{
    ExportRequest request;
    request.kind = kind;
    request.inst = inst;
    return request;
}
} // namespace

//==============================================================================
void KorvaneEditor::padHit(int inst, float velocity)
{
    select(inst);
    proc.audition(inst, velocity);
}

void KorvaneEditor::randomizeKit()
{
    proc.randomizeKit();
    setStatus("New kit generated");
}

void KorvaneEditor::undo()
{
    if (!proc.canUndo())
        return;
    // The name is read before undo() runs, while it still names the step being undone.
    const auto name = proc.undoStepName();
    proc.undo();
    setStatus("Undid " + name);
    refreshHistoryButtons();
}

void KorvaneEditor::redo()
{
    if (!proc.canRedo())
        return;
    const auto name = proc.redoStepName();
    proc.redo();
    setStatus("Redid " + name);
    refreshHistoryButtons();
}

void KorvaneEditor::refreshHistoryButtons()
{
    // Remembers which history version the buttons now reflect.
    shownHistoryVersion = proc.historyVersion();
    undoButton.setEnabled(proc.canUndo());
    redoButton.setEnabled(proc.canRedo());
    undoButton.setTooltip(proc.canUndo() ? "Undo " + proc.undoStepName() : juce::String("Nothing to undo"));
    redoButton.setTooltip(proc.canRedo() ? "Redo " + proc.redoStepName() : juce::String("Nothing to redo"));
}

// Cmd/Ctrl+Z undoes. Cmd/Ctrl+Shift+Z or Cmd/Ctrl+Y redoes. Any other key, Shift+Y, or a key
// without the command modifier returns false and is passed on. isCommandDown is Command on macOS
// and Ctrl elsewhere.
bool KorvaneEditor::keyPressed(const juce::KeyPress& key)
{
    // While open, the Variations panel takes 1..8 and Escape.
    if (variations.isVisible() && variations.keyPressed(key))
        return true;
    const auto mods = key.getModifiers();
    if (!mods.isCommandDown())
        return false;
    const int code = key.getKeyCode();
    const bool z = code == 'Z' || code == 'z';
    const bool y = code == 'Y' || code == 'y';
    if (z && !mods.isShiftDown())
    {
        undo();
        return true;
    }
    if ((z && mods.isShiftDown()) || (y && !mods.isShiftDown()))
    {
        redo();
        return true;
    }
    return false;
}

void KorvaneEditor::play()
{
    // Play, Generate and Mutate all audition the selected instrument at the same fixed velocity of
    // 0.9.
    proc.audition(selectedInst, 0.9f);
}

void KorvaneEditor::generate()
{
    // Only the selected instrument is changed, and it is played at once so the new sound is heard.
    proc.randomize(selectedInst);
    proc.audition(selectedInst, 0.9f);
}

void KorvaneEditor::mutate()
{
    proc.mutate(selectedInst);
    proc.audition(selectedInst, 0.9f);
}

//==============================================================================
void KorvaneEditor::exportWav()
{
    startExport(requestFor(ExportRequest::Kind::hit, selectedInst));
}

void KorvaneEditor::exportVariations()
{
    startExport(requestFor(ExportRequest::Kind::variations, selectedInst));
}

void KorvaneEditor::exportKit()
{
    startExport(requestFor(ExportRequest::Kind::kit));
}

void KorvaneEditor::showSamplerExportMenu()
{
    juce::PopupMenu menu;
    // Ids start at kFirstSamplerItem rather than 0, because showMenuAsync reports 0 when the menu
    // is dismissed without a choice.
    for (int i = 0; i < static_cast<int>(std::size(kSamplerItems)); ++i)
        menu.addItem(kFirstSamplerItem + i, kSamplerItems[i].text);
    // The menu answers later. The SafePointer is null by then if the editor was deleted, so a
    // closed editor gets no callback.
    juce::Component::SafePointer<KorvaneEditor> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&exportKitButton), [self](int chosen) {
        if (self != nullptr && chosen != 0)
            self->samplerExportChosen(chosen);
    });
}

void KorvaneEditor::samplerExportChosen(int itemId)
{
    // Maps the id back to its index in kSamplerItems. Ids outside the table are ignored.
    const int i = itemId - kFirstSamplerItem;
    if (i < 0 || i >= static_cast<int>(std::size(kSamplerItems)))
        return;
    auto request = requestFor(ExportRequest::Kind::sampler);
    request.format = kSamplerItems[i].format;
    // Layers and round robins come from the editor's samplerOptions.
    request.options = samplerOptions;
    startExport(request);
}

void KorvaneEditor::showFormatMenu()
{
    juce::Component::SafePointer<KorvaneEditor> self(this);
    // The menu is rebuilt on each opening from the current format and the host's rate, so its
    // ticks and host-rate text are current.
    formatMenu(proc.exportFormat(), proc.getSampleRate())
        .showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&formatButton), [self](int chosen) {
            if (self != nullptr && chosen != 0)
                self->formatChosen(chosen);
        });
}

void KorvaneEditor::formatChosen(int itemId)
{
    // An id outside the four groups gives an invalid choice, and the format stays unchanged.
    const auto choice = formatChoice(proc.exportFormat(), itemId);
    if (!choice.valid)
        return;
    proc.setExportFormat(choice.format);
    refreshFormatButton();
    // The note is appended in brackets, e.g. "(FLAC holds integers: 24-bit)" when choosing FLAC
    // turned 32-bit float into 24-bit.
    setStatus("Exports: " + kvexport::describe(choice.format, proc.getSampleRate())
              + (choice.note.isEmpty() ? juce::String() : " (" + choice.note + ")"));
}

void KorvaneEditor::refreshFormatButton()
{
    const juce::String text = kvexport::describe(proc.exportFormat(), proc.getSampleRate());
    if (text != formatButton.getButtonText())
        formatButton.setButtonText(text);
}

void KorvaneEditor::startExport(const ExportRequest& request)
{
    submitExport(proc, request);
    refreshJobStatus();
}

void KorvaneEditor::cancelJob()
{
    auto& queue = proc.jobQueue();
    // Only the running job is cancelled. cancellingId is set only when the queue accepts the
    // cancel, and it marks the row until that job stops.
    if (const int running = queue.status().runningId; running != 0 && queue.cancel(running))
        cancellingId = running;
    refreshJobStatus();
}

void KorvaneEditor::refreshJobStatus()
{
    // The end of the last job, once, in whichever editor is open then.
    auto& outcome = proc.lastJobOutcome;
    // The outcome lives in the processor, so a job that ended while no editor was open is shown by
    // the next editor. shown makes it appear once only.
    if (outcome.id != 0 && !outcome.shown)
    {
        outcome.shown = true;
        setStatus(outcome.status);
        if (outcome.lastExport.isNotEmpty())
            lastExport = outcome.lastExport;
    }

    const auto status = proc.jobQueue().status();
    const bool busy = status.runningId != 0 || status.waiting > 0;
    if (busy)
    {
        // A fraction of 0 means no progress yet. -1 is passed instead, which juce::ProgressBar
        // draws as an indeterminate bar.
        jobProgress = status.progress.fraction > 0.0 ? status.progress.fraction : -1.0;
        auto text = status.runningId != 0 ? progressText(status) : juce::String("Starting the next export");
        // Until the cancelled job has stopped, the row says it is stopping.
        if (status.runningId != 0 && status.runningId == cancellingId)
            text << "  " << juce::String::fromUTF8("\xc2\xb7") << "  cancelling";
        if (text != jobText)
        {
            jobText = text;
            jobBar.setTextToDisplay(jobText);
        }
    }
    // The bar and Cancel take the status label's place while busy. The three are toggled only when
    // busy changes.
    if (jobBar.isVisible() != busy)
    {
        jobBar.setVisible(busy);
        cancelJobButton.setVisible(busy);
        statusLabel.setVisible(!busy);
    }
}

void KorvaneEditor::openFolder()
{
    // The last export if it is still there, otherwise the export root.
    juce::File target;
    // The last export may have been moved or deleted since it was written.
    if (lastExport.isNotEmpty() && juce::File(lastExport).exists())
        target = juce::File(lastExport);
    else
        target = proc.getExportRoot();

    // The root is created if missing so the reveal has a folder to show.
    if (!target.exists())
        target.createDirectory();
    if (revealFile)
        revealFile(target);
}
