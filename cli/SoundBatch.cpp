#include "SoundBatch.h"

#include "CliCommon.h"
#include "Progress.h"
#include "RunFiles.h"
#include "export/HitExport.h"
#include "export/ExportNames.h"
#include "files/SafeWrite.h"
#include "model/ParamLayout.h"
#include "processor/PluginProcessor.h"
#include "render/ExportSettings.h"

#include <iostream>

namespace kvcli
{

int writeSoundBatch(const ParsedArgs& a, KorvaneProcessor& processor, const SoundBatch& batch, std::string& error)
{
    const juce::String label(kv::instLabel(batch.inst));
    const kvexport::ExportFormat& format = batch.format;

    // Every run writes into a new folder of its own under --out, so nothing
    // that exists there is ever replaced, and a failure (or Ctrl+C) takes
    // away only what this run made: the files it wrote, its folder and the
    // folders it made to hold it.
    juce::File out;
    if (const int code = chooseOutFolder(a, processor, out, error); code != kExitOk)
        return code;
    if (!checkKitNameStaysInside(processor.currentKitName(), out, error))
        return kExitBadInput;
    CommandJob job(wantsProgress(a));
    RunRecord made;
    juce::File folder;
    if (!made.makeFolders(out, error) || !made.makeNewFolder(out.getChildFile(batch.folderName), folder, error))
        return kExitWriteFailed;
    job.printLine(std::cout, folder.getFullPathName().toStdString());

    // The app's single-hit export writes each file; it goes to a hidden
    // staging folder first and is then moved to its place in the batch.
    // Declared after the record, it goes before the record's undo needs the
    // run's folder empty.
    StagingFolder staging;
    if (!staging.make(folder, error))
        return kExitWriteFailed;
    processor.setExportRoot(staging.folder());
    auto failWith = [&](const juce::File& file, const std::string& why) {
        error = "cannot write " + file.getFullPathName().toStdString() + (why.empty() ? "" : " (" + why + ")")
                + "; removed this run's folder " + folder.getFullPathName().toStdString();
        return kExitWriteFailed;
    };
    auto interrupted = [&] {
        error = "interrupted: removed this run's folder " + folder.getFullPathName().toStdString();
        return kExitInterrupted;
    };

    for (int i = 0; i < batch.count; ++i)
    {
        // The line reads "generating Kick 3 of 20: Exporting Kick 12%".
        job.setStage(batch.what + " " + std::to_string(i + 1) + " of " + std::to_string(batch.count),
                     static_cast<double>(i) / batch.count, 1.0 / batch.count);
        if (job.interrupted())
            return interrupted();
        batch.setSound(i);

        const juce::String name = label + " " + juce::String(i + 1).paddedLeft('0', 2);
        const juce::File wav = folder.getChildFile(name + kvexport::extension(format.type));
        const juce::File state = folder.getChildFile(name + ".korvane");

        // The export reports its own progress and stops inside when Ctrl+C
        // cancels the job.
        const auto exported = kvexport::exportHit(processor.currentKitParams(), processor.currentKitName(), batch.inst,
                                                  1, staging.folder(), processor.normalizeExports(),
                                                  kvexport::timeStamp(), &job.control(), format);
        if (exported.cancelled || job.interrupted())
            return interrupted();
        std::string why = exported.error.toStdString();
        if (exported.written == juce::File()
            || !kvfiles::moveNoReplace(exported.written.getFullPathName().toStdString(),
                                       wav.getFullPathName().toStdString(), why))
            return failWith(wav, why);
        made.addFile(wav);
        job.printLine(std::cout, wav.getFullPathName().toStdString());

        juce::MemoryBlock block;
        processor.getStateInformation(block);
        const auto written = kvfiles::writeFile(state.getFullPathName().toStdString(), block.getData(),
                                                block.getSize(), kvfiles::IfTaken::fail);
        if (!written.ok)
            return failWith(state, {});
        made.addFile(state);
        job.printLine(std::cout, state.getFullPathName().toStdString());
    }
    if (job.interrupted())
        return interrupted();
    made.keep();
    return kExitOk;
}

} // namespace kvcli
