/*
 * Editor-side driver of sample matching. A match is started from a file chooser, a pad menu or
 * files dropped on the wave view. The controller follows the processor's newest MatchRun, marking
 * itself as that run's follower. A 33 ms timer calls refresh, which plays finished auditions of
 * the best sound found so far, shows Keep/Discard while the run is asking and the job queue is
 * idle, and keeps or drops the target outline. The outline is painted behind the wave view's
 * waveform, aligned to that waveform's time axis. Asynchronous callbacks hold a weak_ptr to
 * aliveToken, so they do nothing once the controller is gone.
 */
#include "MatchController.h"

#include "Look.h"
#include "Pad.h"
#include "WaveView.h"

#include "match/Match.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace kvui
{

namespace
{

// The refresh's period, the editor's own.
constexpr int kRefreshMs = 33;

// The outline is dropped once this many of the instrument's parameters have
// moved further than kMovedBy (normalised travel) from the sound the match
// left: the sound has been replaced, not tuned.
constexpr int kMovedParamsToDrop = 4;
constexpr float kMovedBy = 1.0e-4f;

// An onset is the first sample within 30 dB of the peak, as the match's
// distance finds it.
constexpr float kOnsetRatio = 0.0316227766f;

// Buttons of the question, at the right of the status row (pixels).
constexpr int kKeepWidth = 70;
constexpr int kDiscardWidth = 56;
constexpr int kButtonGap = 4;

const juce::String kEllipsis = juce::String::fromUTF8("\xe2\x80\xa6");

// The audio files a match reads (libsndfile's formats).
const char* const kAudioPatterns = "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3";

// Returns the largest magnitude over both envelopes, reading only as many bins as the shorter one
// has. An empty thumb gives 0.
float thumbPeak(const Thumb& thumb)
{
    float peak = 0.0f;
    for (size_t i = 0; i < thumb.lo.size() && i < thumb.hi.size(); ++i)
        peak = std::max({ peak, thumb.hi[i], -thumb.lo[i] });
    return peak;
}

// The time of the thumb's onset in seconds: the start of its first bin that
// comes within 30 dB of its peak.
float thumbOnset(const Thumb& thumb, float peak)
{
    const size_t n = std::min(thumb.lo.size(), thumb.hi.size());
    // The negated test also rejects a NaN peak.
    if (n == 0 || !(peak > 0.0f))
        return 0.0f;
    for (size_t i = 0; i < n; ++i)
        if (std::max(thumb.hi[i], -thumb.lo[i]) >= kOnsetRatio * peak)
            return thumb.seconds * static_cast<float>(i) / static_cast<float>(n);
    return 0.0f;
}

} // namespace

const juce::Colour MatchController::kOutlineColour { 0xFFB9BDCC };

//==============================================================================
void MatchAudition::request(const kv::KitParams& params, int inst, double sampleRate, float velocity)
{
    // A new request replaces one not yet begun.
    worker.change([&](std::deque<Request>& pending, std::vector<kv::Rendered>&) {
        pending.clear();
        pending.push_back({ params, inst, sampleRate, velocity });
    });
}

std::optional<kv::Rendered> MatchAudition::take()
{
    // When several renders have finished, only the newest is kept and the older ones are dropped.
    auto done = worker.takeFinished();
    if (done.empty())
        return std::nullopt;
    return std::move(done.back());
}

kv::Rendered MatchAudition::render(const Request& r)
{
    // As the search hears it: humanize off, its noise seed.
    return kv::renderHit(r.params, static_cast<kv::Inst>(r.inst), static_cast<float>(r.sampleRate), r.velocity,
                         kMaxSeconds, false, kvmatch::kSearchNoiseSeed);
}

//==============================================================================
MatchController::MatchController(KorvaneProcessor& processor) : proc(processor)
{
    chooseFile = [this](int inst) {
        // The chooser is stored in a member so it outlives this call while its asynchronous dialog
        // is open. The instrument is clamped only to pick the title's label; the unclamped value
        // is what reaches matchFile.
        chooser = std::make_unique<juce::FileChooser>(
            "Match " + juce::String(kv::kitDefs()[static_cast<size_t>(juce::jlimit(0, kv::kNumInsts - 1, inst))].label)
                + " to a sample",
            juce::File(), kAudioPatterns);
        std::weak_ptr<bool> alive = aliveToken;
        chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [this, alive, inst](const juce::FileChooser& fc) {
                                 if (alive.expired())
                                     return;
                                 // A cancelled dialog yields a default File, which starts nothing.
                                 if (const auto file = fc.getResult(); file != juce::File())
                                     matchFile(inst, file);
                             });
    };

    keepButton.setTooltip("Keep the best sound the match found before it was stopped");
    discardButton.setTooltip("Leave the sound as it was before the match");
    for (auto* b : { &keepButton, &discardButton })
        b->getProperties().set(Look::kCompactProperty, true);
    keepButton.onClick = [this] { answer(true); };
    discardButton.onClick = [this] { answer(false); };

    // An editor opened while a match runs (or asks) follows it.
    follow(latestMatch(proc));
    startTimer(kRefreshMs);
}

MatchController::~MatchController()
{
    // The timer is stopped first so that refresh cannot run against a controller being torn down.
    stopTimer();
    // With no editor to ask, a cancelled match leaves the sound as it was.
    follow(nullptr);
    if (view != nullptr)
    {
        // Both callbacks capture this, so they are cleared before the controller goes away while
        // the view may live on.
        view->onFilesDropped = nullptr;
        view->paintBehindWave = nullptr;
    }
}

void MatchController::attach(juce::Component& content, WaveView& waveView)
{
    view = &waveView;
    // The buttons are added hidden; showQuestion reveals them.
    content.addChildComponent(keepButton);
    content.addChildComponent(discardButton);
    // Only the first dropped file is matched, and it goes to the instrument the view currently
    // shows.
    waveView.onFilesDropped = [this](const juce::StringArray& files) { matchFiles(view->shownInst, files); };
    waveView.paintBehindWave = [this](juce::Graphics& g, juce::Rectangle<float> area) { paintOutline(g, area); };
    refresh();
}

void MatchController::setQuestionArea(juce::Rectangle<int> statusRow)
{
    // Each removeFromRight shrinks the local copy, so from the right the row holds Discard, then a
    // 4 px gap, then Keep.
    discardButton.setBounds(statusRow.removeFromRight(kDiscardWidth));
    statusRow.removeFromRight(kButtonGap);
    keepButton.setBounds(statusRow.removeFromRight(kKeepWidth));
}

void MatchController::follow(std::shared_ptr<MatchRun> next)
{
    if (next == run)
        return;
    // The run is released only if this controller is still its follower, because another editor
    // may have taken it over.
    if (run != nullptr && run->follower == this)
    {
        // A question not answered is answered "Discard".
        if (run->stage == MatchRun::Stage::asking)
            discardBest(*run);
        run->follower = nullptr;
    }
    run = std::move(next);
    showQuestion(false);
    if (run == nullptr)
        return;
    run->follower = this;
    // The outline follows the new run. Its reference is cleared so refresh takes a fresh snapshot
    // once the run has finished.
    outlineRun = run;
    outlineReference.clear();
}

//==============================================================================
void MatchController::matchFiles(int inst, const juce::StringArray& files)
{
    if (files.isEmpty() || files[0].isEmpty())
        return;
    const auto& path = files[0];
    // Relative paths, as a drop may deliver them, are resolved against the current working
    // directory.
    matchFile(inst, juce::File::isAbsolutePath(path) ? juce::File(path)
                                                     : juce::File::getCurrentWorkingDirectory().getChildFile(path));
}

void MatchController::matchFile(int inst, const juce::File& file)
{
    follow(submitMatch(proc, inst, file, maxEvaluations, maxSeconds));
    // Refreshing straight away updates the buttons and outline without waiting for the next tick.
    refresh();
}

juce::PopupMenu MatchController::padMenu()
{
    juce::PopupMenu menu;
    menu.addItem(kMatchItem, "Match a Sample" + kEllipsis);
    return menu;
}

void MatchController::showPadMenu(Pad& pad)
{
    std::weak_ptr<bool> alive = aliveToken;
    const int inst = pad.index;
    padMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&pad), [this, alive, inst](int chosen) {
        if (!alive.expired())
            padMenuChosen(inst, chosen);
    });
}

void MatchController::padMenuChosen(int inst, int itemId)
{
    if (itemId == kMatchItem && chooseFile)
        chooseFile(inst);
}

bool MatchController::playBest(int inst, float velocity)
{
    // A best sound is auditioned only while its run is still queued and only for that run's own
    // instrument. In every other case this returns false.
    if (run == nullptr || run->stage != MatchRun::Stage::queued || run->inst != inst)
        return false;
    const auto p = run->progress();
    if (!p.hasBest)
        return false;
    // The sample rate falls back to 48 kHz while the processor reports none (0 before playback is
    // prepared).
    const double rate = proc.getSampleRate() > 0.0 ? proc.getSampleRate() : 48000.0;
    audition.request(p.best, inst, rate, velocity);
    proc.hitFlash[static_cast<size_t>(inst)].store(velocity); // the pad lights up as for any press
    return true;
}

//==============================================================================
void MatchController::refresh()
{
    // Renders the processor did not accept are not counted.
    if (auto hit = audition.take(); hit.has_value() && proc.auditionRendered(*hit))
        ++auditionsPlayed;

    if (auto latest = latestMatch(proc); latest != nullptr && latest != run)
        follow(std::move(latest));

    if (run != nullptr)
    {
        const auto stage = run->stage;
        // The question waits while the job queue is busy, so Keep/Discard appear only once nothing
        // else is running.
        showQuestion(stage == MatchRun::Stage::asking && !proc.jobQueue().busy());
        if (outlineRun == run && stage != MatchRun::Stage::queued && stage != MatchRun::Stage::asking
            && outlineReference.empty())
        {
            if (run->searched)
                outlineReference = proc.instrumentPositions(run->inst);
            else
                outlineRun.reset(); // refused or cancelled before anything was read: nothing to show
        }
    }

    // A sound replaced since the match left it makes the outline meaningless.
    if (outlineRun != nullptr && !outlineReference.empty())
    {
        const auto now = proc.instrumentPositions(outlineRun->inst);
        int moved = 0;
        for (size_t i = 0; i < now.size() && i < outlineReference.size(); ++i)
            if (std::abs(now[i] - outlineReference[i]) > kMovedBy)
                ++moved;
        // With kMovedParamsToDrop at 4, three parameters moved by tuning keep the outline, and a
        // fourth drops it.
        if (moved >= kMovedParamsToDrop)
        {
            outlineRun.reset();
            outlineReference.clear();
        }
    }

    auto shown = outlineShown() ? currentOutline() : nullptr;
    // The view is repainted only when the outline to show changes, not on every tick.
    if (shown != drawnOutline && view != nullptr)
        view->repaint();
    drawnOutline = std::move(shown);
}

void MatchController::answer(bool keep)
{
    // This ignores a stale click that arrives after the run has stopped asking.
    if (run == nullptr || run->stage != MatchRun::Stage::asking)
        return;
    if (keep)
        keepBest(*run);
    else
        discardBest(*run);
    refresh();
}

void MatchController::showQuestion(bool asking)
{
    // Only Keep is checked, because the two buttons are always shown and hidden together.
    if (keepButton.isVisible() != asking)
    {
        keepButton.setVisible(asking);
        discardButton.setVisible(asking);
    }
}

std::shared_ptr<const TargetOutline> MatchController::currentOutline() const
{
    // The run's progress may not carry an outline yet, for example before the target has been
    // read, so this can be null.
    return outlineRun != nullptr ? outlineRun->progress().outline : nullptr;
}

bool MatchController::outlineShown() const
{
    return view != nullptr && outlineRun != nullptr && view->shownInst == outlineRun->inst
           && currentOutline() != nullptr;
}

void MatchController::paintOutline(juce::Graphics& g, juce::Rectangle<float> area) const
{
    if (!outlineShown() || area.isEmpty())
        return;
    const auto outline = currentOutline();
    if (outline->empty() || !(outline->peak > 0.0f))
        return;

    // The view's time axis is its waveform's; with none yet, the target's own.
    const auto& thumb = view->thumb;
    const float seconds = thumb.seconds > 0.0f ? thumb.seconds : outline->seconds();
    const float peak = thumbPeak(thumb);
    // Scaling the target so its peak matches the waveform's peak makes both draw at the same
    // height. With no waveform, the target fills the area at its own peak.
    const float scale = (peak > 0.0f ? peak : 1.0f) / outline->peak;
    const float onset = thumbOnset(thumb, peak);

    const float mid = area.getCentreY();
    const float amplitude = 0.48f * area.getHeight();
    const int columns = static_cast<int>(area.getWidth());
    const auto bins = static_cast<int>(outline->lo.size());

    // One point per pixel column: the lowest and highest sample of the bins
    // the column covers, from the onset on.
    std::vector<juce::Point<float>> top, bottom;
    for (int c = 0; c <= columns; ++c)
    {
        // Subtracting the onset puts the target's first bin at the waveform's onset. For a 2 s
        // view 400 px wide with a 0.1 s onset, columns 0..19 end at or before that point and are
        // skipped, and column 20 starts at bin 0.
        const float t0 = seconds * static_cast<float>(c) / static_cast<float>(std::max(columns, 1)) - onset;
        const float t1 = seconds * static_cast<float>(c + 1) / static_cast<float>(std::max(columns, 1)) - onset;
        if (t1 <= 0.0f)
            continue;
        const int first = std::max(0, static_cast<int>(t0 / TargetOutline::kBinSeconds));
        // Each column reads at least one bin, even when a column is narrower than a bin.
        const int last = std::min(bins, std::max(first + 1, static_cast<int>(t1 / TargetOutline::kBinSeconds)));
        if (first >= bins)
            break;
        // Starting from 0 makes every column's envelope include the centre line.
        float lo = 0.0f, hi = 0.0f;
        for (int b = first; b < last; ++b)
        {
            lo = std::min(lo, outline->lo[static_cast<size_t>(b)]);
            hi = std::max(hi, outline->hi[static_cast<size_t>(b)]);
        }
        const float x = area.getX() + static_cast<float>(c);
        // Values are clamped to ±1 so the shape never leaves the area.
        top.emplace_back(x, mid - amplitude * juce::jlimit(-1.0f, 1.0f, hi * scale));
        bottom.emplace_back(x, mid - amplitude * juce::jlimit(-1.0f, 1.0f, lo * scale));
    }
    // Fewer than two columns give no area to fill.
    if (top.size() < 2)
        return;

    juce::Path path;
    path.startNewSubPath(top.front());
    for (size_t i = 1; i < top.size(); ++i)
        path.lineTo(top[i]);
    // Walking the top edge left to right and the bottom edge back right to left closes one filled
    // envelope shape.
    for (auto it = bottom.rbegin(); it != bottom.rend(); ++it)
        path.lineTo(*it);
    path.closeSubPath();

    g.setColour(kOutlineColour.withAlpha(0.16f));
    g.fillPath(path);
    g.setColour(kOutlineColour.withAlpha(0.55f));
    g.strokePath(path, juce::PathStrokeType(1.0f));
}

} // namespace kvui
