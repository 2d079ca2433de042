// Exports as background jobs: the status row's progress bar and Cancel, a
// second export waiting its turn, jobs that outlive the editor and the
// processor going away under them, and the message thread staying free
// during a large sampler export while the previews stay live.

#include "EditorProbe.h"

#include "model/Catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iostream>
#include <regex>
#include <thread>

namespace
{

class EditorJobs : public EditorFixture
{
protected:
    static bool matches(const juce::String& text, const juce::String& pattern)
    {
        return std::regex_match(text.toStdString(), std::regex(pattern.toStdString()));
    }

    juce::String barText() { return probe->jobText(); }
};

TEST_F(EditorJobs, AQueuedExportShowsItsProgressAndThenItsResult)
{
    const auto before = probe->status();
    QueueGate gate(proc.jobQueue());
    probe->exportKit().onClick();

    // The click returns at once: the export waits behind the running job, and the row says so.
    EXPECT_TRUE(proc.jobQueue().busy());
    EXPECT_TRUE(probe->jobBar().isVisible());
    EXPECT_TRUE(probe->cancelJob().isVisible());
    EXPECT_FALSE(probe->statusLabel().isVisible());
    EXPECT_EQ(barText(), juce::String::fromUTF8("Holding the queue\xe2\x80\xa6  \xc2\xb7  1 more waiting"));
    EXPECT_LT(probe->jobProgress(), 0.0); // no progress reported: the bar shows that it is busy
    EXPECT_TRUE(exportRoot().findChildFiles(juce::File::findDirectories, false).isEmpty());

    gate.open();
    finishJobs();
    EXPECT_FALSE(probe->jobBar().isVisible());
    EXPECT_TRUE(probe->statusLabel().isVisible());
    const auto folders = exportRoot().findChildFiles(juce::File::findDirectories, false);
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(probe->status(), "Kit exported to " + folders[0].getFullPathName());
    EXPECT_NE(probe->status(), before);
}

TEST_F(EditorJobs, ProgressTextNamesTheJobItsShareAndTheQueue)
{
    kvjobs::JobQueue::Status s;
    EXPECT_TRUE(kvui::progressText(s).isEmpty());
    s.runningId = 3;
    s.title = "Exporting kit";
    EXPECT_EQ(kvui::progressText(s), juce::String::fromUTF8("Exporting kit\xe2\x80\xa6"));
    s.progress.fraction = 0.374;
    s.progress.text = "Exporting Hydrogen drumkit";
    EXPECT_EQ(kvui::progressText(s), juce::String::fromUTF8("Exporting Hydrogen drumkit\xe2\x80\xa6 37 %"));
    s.waiting = 2;
    EXPECT_EQ(kvui::progressText(s),
              juce::String::fromUTF8("Exporting Hydrogen drumkit\xe2\x80\xa6 37 %  \xc2\xb7  2 more waiting"));

    struct Case
    {
        kvui::ExportRequest::Kind kind;
        kvexport::Format format;
        const char* subject;
    };
    for (const auto& c : { Case { kvui::ExportRequest::Kind::hit, kvexport::Format::sfz, "Tom" },
                           Case { kvui::ExportRequest::Kind::variations, kvexport::Format::sfz, "8 variations of Tom" },
                           Case { kvui::ExportRequest::Kind::kit, kvexport::Format::sfz, "kit" },
                           Case { kvui::ExportRequest::Kind::sampler, kvexport::Format::hydrogen, "Hydrogen drumkit" },
                           Case { kvui::ExportRequest::Kind::sampler, kvexport::Format::drumgizmo, "DrumGizmo kit" } })
    {
        kvui::ExportRequest r;
        r.kind = c.kind;
        r.inst = 3;
        r.format = c.format;
        EXPECT_EQ(kvui::exportSubject(r), c.subject);
    }
}

TEST_F(EditorJobs, CancelStopsTheRunningJobAndTheWaitingExportRuns)
{
    QueueGate gate(proc.jobQueue());
    editor->select(2);
    probe->exportWav().onClick();
    probe->cancelJob().onClick(); // the running job: the gate
    finishJobs();

    const auto files = exportRoot().getChildFile("Default").findChildFiles(juce::File::findFiles, false, "Clap *.wav");
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(probe->status(), "Saved " + files[0].getFileName());
}

TEST_F(EditorJobs, TheRowSaysAJobIsStoppingUntilItHas)
{
    QueueGate gate(proc.jobQueue(), false);
    probe->exportWav().onClick();
    probe->cancelJob().onClick();
    EXPECT_EQ(barText(), juce::String::fromUTF8("Holding the queue\xe2\x80\xa6  \xc2\xb7  1 more waiting  \xc2\xb7  cancelling"));
    gate.open();
    finishJobs();
    EXPECT_TRUE(probe->status().startsWith("Saved Kick ")); // the export waiting behind it still ran
    EXPECT_FALSE(probe->jobBar().isVisible());
}

TEST_F(EditorJobs, AnExportCancelledBeforeItRanWritesNothingAndSaysSo)
{
    probe->exportWav().onClick();
    finishJobs();
    const auto earlier = probe->lastExport();

    {
        QueueGate gate(proc.jobQueue());
        probe->exportKit().onClick();
        proc.jobQueue().cancelAll();
    }
    finishJobs();
    EXPECT_EQ(probe->status(), "Export cancelled: kit");
    EXPECT_EQ(probe->lastExport(), earlier);
    EXPECT_TRUE(exportRoot().findChildFiles(juce::File::findDirectories, false, "* Kit *").isEmpty());
}

// A running sampler export shows its share, and Cancel stops it and leaves
// nothing of it behind.
TEST_F(EditorJobs, CancelledWhileRunningAnExportLeavesNothing)
{
    probe->samplerOptions().layers = 16;
    probe->samplerOptions().roundRobins = 16;
    probe->samplerExportChosen(KorvaneEditor::kFirstSamplerItem + 2); // DrumGizmo
    while (proc.jobQueue().status().progress.fraction <= 0.0 && proc.jobQueue().busy())
        juce::Thread::sleep(2);
    probe->refreshJobStatus();
    EXPECT_TRUE(barText().startsWith(juce::String::fromUTF8("Exporting DrumGizmo kit\xe2\x80\xa6 "))) << barText();
    EXPECT_TRUE(barText().endsWith(" %")) << barText();
    EXPECT_GT(probe->jobProgress(), 0.0);

    probe->cancelJob().onClick();
    finishJobs();
    EXPECT_EQ(probe->status(), "Export cancelled: DrumGizmo kit");
    EXPECT_TRUE(probe->lastExport().isEmpty());
    EXPECT_TRUE(exportRoot().findChildFiles(juce::File::findFilesAndDirectories, true).isEmpty());
}

TEST_F(EditorJobs, AJobOutlivesTheEditorAndTheNextEditorShowsIt)
{
    auto gate = std::make_unique<QueueGate>(proc.jobQueue());
    probe->exportVariations().onClick();

    // Closed and opened again while the export waits: the new editor shows it.
    openEditor();
    EXPECT_TRUE(probe->jobBar().isVisible());
    EXPECT_TRUE(barText().contains("1 more waiting"));

    // Closed while it runs to its end: the next editor shows the result once.
    editor.reset();
    gate->open();
    proc.jobQueue().waitUntilIdle();
    drainMessageQueue();
    openEditor();
    const auto folders = exportRoot().getChildFile("Default").findChildFiles(juce::File::findDirectories, false);
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0].getNumberOfChildFiles(juce::File::findFiles, "*.wav"), 8);
    EXPECT_FALSE(probe->jobBar().isVisible());
    EXPECT_EQ(probe->status(), "8 round-robin variations in " + folders[0].getFileName());
    EXPECT_EQ(probe->lastExport(), folders[0].getFullPathName());
    probe->openFolder().onClick();
    ASSERT_EQ(revealed.size(), 1);
    EXPECT_EQ(revealed[0], folders[0]);

    openEditor();
    EXPECT_EQ(probe->status(), "Samples go to " + exportRoot().getFullPathName()); // shown once
}

TEST_F(EditorJobs, UnloadingThePluginDuringAnExportEndsItCleanly)
{
    const auto root = tempDir.getChildFile("Unloaded");
    {
        auto plugin = std::make_unique<KorvaneProcessor>();
        plugin->setExportRoot(root);
        auto view = std::make_unique<KorvaneEditor>(*plugin);
        view->stopTimer();
        std::atomic<bool> running { false };
        plugin->jobQueue().submit("Holding the queue", [&](kvjobs::JobControl& control) {
            running.store(true);
            while (!control.cancelled())
                juce::Thread::sleep(1);
        });
        while (!running.load())
            juce::Thread::sleep(1);
        EditorProbe(*view).exportKit().onClick();
        EditorProbe(*view).samplerExportChosen(KorvaneEditor::kFirstSamplerItem + 1);
        // The host closes the editor, then destroys the processor: the running
        // job is cancelled and waited for, the waiting exports never start.
        view.reset();
        plugin.reset();
    }
    drainMessageQueue(); // ends posted by the destroyed queue do nothing
    EXPECT_FALSE(root.exists() && root.getNumberOfChildFiles(juce::File::findFilesAndDirectories) > 0);
}

TEST_F(EditorJobs, UnloadingThePluginStopsARunningExportAndLeavesNothing)
{
    const auto root = tempDir.getChildFile("Unloaded");
    {
        auto plugin = std::make_unique<KorvaneProcessor>();
        plugin->setExportRoot(root);
        auto view = std::make_unique<KorvaneEditor>(*plugin);
        view->stopTimer();
        EditorProbe(*view).samplerOptions().layers = 16;
        EditorProbe(*view).samplerOptions().roundRobins = 16;
        EditorProbe(*view).samplerExportChosen(KorvaneEditor::kFirstSamplerItem + 0);
        while (plugin->jobQueue().status().progress.fraction <= 0.0 && plugin->jobQueue().busy())
            juce::Thread::sleep(2);
        ASSERT_TRUE(plugin->jobQueue().busy());
        view.reset();
        plugin.reset(); // cancels the export and waits for it to clean up
    }
    drainMessageQueue();
    EXPECT_FALSE(root.exists() && root.getNumberOfChildFiles(juce::File::findFilesAndDirectories) > 0);
}

// The message thread's longest callback (the click, each refresh tick, each
// asynchronous message) during an SFZ export of 16 velocity layers x 16
// round robins, printed as a figure. The export runs on the job queue, so
// the click returns while it is still running, the refresh keeps ticking,
// and a knob turned meanwhile gets its new preview before the export ends.
TEST_F(EditorJobs, TheMessageThreadStaysFreeDuringALargeSamplerExport)
{
    using Clock = std::chrono::steady_clock;
    // Wall time, and the message thread's own CPU time: on a machine whose
    // cores all render the export, the wall time also counts the moments the
    // system gave the message thread's core to a renderer.
    const auto threadCpuMs = [] {
        timespec t {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1.0e6;
    };
    double longestMs = 0.0, longestCpuMs = 0.0;
    const char* longestWhat = "";
    const auto timed = [&](const char* what, auto&& callback) {
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        callback();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        longestCpuMs = std::max(longestCpuMs, threadCpuMs() - cpuStart);
        if (ms > longestMs)
        {
            longestMs = ms;
            longestWhat = what;
        }
    };

    tick(3);
    probe->samplerOptions().layers = 16;
    probe->samplerOptions().roundRobins = 16;
    const auto exportStart = Clock::now();
    timed("click", [&] { probe->samplerExportChosen(KorvaneEditor::kFirstSamplerItem + 0); });
    ASSERT_TRUE(proc.jobQueue().busy()); // the click did not wait for the export

    // A knob turn while the export runs: the tom's preview must change before it ends.
    const auto tomBefore = probe->pad(3).thumb.hi;
    proc.parameters.getParameter("tom_decay")->setValueNotifyingHost(0.05f);
    bool previewDuringExport = false;
    int ticks = 0;
    while (proc.jobQueue().busy())
    {
        const auto tickStart = Clock::now();
        timed("tick", [&] { editor->timerCallback(); });
        timed("message", [&] { juce::dispatchNextMessageOnSystemQueue(true); });
        ++ticks;
        if (probe->pad(3).thumb.hi != tomBefore && proc.jobQueue().busy())
            previewDuringExport = true;
        std::this_thread::sleep_until(tickStart + std::chrono::milliseconds(KorvaneEditor::kRefreshMs));
    }
    const double exportMs = std::chrono::duration<double, std::milli>(Clock::now() - exportStart).count();
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
        timed("message", [] {});
    timed("tick", [&] { editor->timerCallback(); });

    std::cout << "[ figure   ] SFZ export 16 x 16: " << juce::String(exportMs, 0) << " ms; longest message-thread "
              << "callback " << juce::String(longestMs, 2) << " ms wall (" << longestWhat << "), "
              << juce::String(longestCpuMs, 2) << " ms on its own CPU time, over " << ticks << " ticks\n";
    RecordProperty("export_ms", static_cast<int>(exportMs));
    RecordProperty("longest_callback_us", static_cast<int>(longestMs * 1000.0));
    RecordProperty("longest_callback_cpu_us", static_cast<int>(longestCpuMs * 1000.0));

    const auto folders = exportRoot().findChildFiles(juce::File::findDirectories, false, "Default SFZ *");
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0].getChildFile("samples").getNumberOfChildFiles(juce::File::findFiles, "*.wav"), 11 * 16 * 16);
    EXPECT_EQ(probe->status(), "SFZ instrument exported to " + folders[0].getFullPathName());
    EXPECT_GT(ticks, 3);
    EXPECT_TRUE(previewDuringExport);
}

} // namespace
