// The editor at other sizes: the resize limits and the aspect ratio, every
// control inside the window and clear of the others at 60 % and 200 %, mouse
// positions reaching the control under them, drawing at scale, the host's
// scale factor on top of the zoom, and the zoom kept in the saved state.

#include "EditorProbe.h"

#include "model/Catalogue.h"

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

namespace
{

using Rect = juce::Rectangle<int>;

class EditorScaling : public EditorFixture
{
protected:
    // Every visible component below root, depth first.
    static void collect(juce::Component& root, std::vector<juce::Component*>& out)
    {
        for (auto* child : root.getChildren())
            if (child->isVisible())
            {
                out.push_back(child);
                collect(*child, out);
            }
    }

    // What a component is, for failure messages.
    static std::string describe(juce::Component& c)
    {
        juce::String text = c.getName();
        if (auto* button = dynamic_cast<juce::Button*>(&c))
            text << " button \"" << button->getButtonText() << "\"";
        if (auto* label = dynamic_cast<juce::Label*>(&c))
            text << " label \"" << label->getText() << "\"";
        if (auto* pad = dynamic_cast<kvui::Pad*>(&c))
            text << " pad " << pad->index;
        if (text.isEmpty())
            text = typeid(c).name();
        return text.toStdString();
    }

    // The one overlap the layout means: the framework's corner resizer sits
    // on the content, over the MASTER BUS panel's corner, in front of it.
    static bool meantToOverlap(juce::Component& a, juce::Component& b)
    {
        const auto isCorner = [](juce::Component& c) { return dynamic_cast<juce::ResizableCornerComponent*>(&c) != nullptr; };
        return isCorner(a) || isCorner(b);
    }

    // Checks the whole tree: each visible component lies inside the window
    // and inside its parent (nothing clipped), and no two visible siblings
    // overlap unless meantToOverlap says so.
    void expectCleanLayout()
    {
        const Rect window = editor->getLocalBounds();
        std::vector<juce::Component*> all;
        collect(*editor, all);
        ASSERT_GT(all.size(), 60u);
        for (auto* c : all)
        {
            const auto inWindow = editor->getLocalArea(c, c->getLocalBounds());
            EXPECT_TRUE(window.contains(inWindow)) << describe(*c) << " at " << inWindow.toString() << " outside "
                                                   << window.toString();
            if (auto* parent = c->getParentComponent(); parent != nullptr && parent != editor.get())
                EXPECT_TRUE(parent->getLocalBounds().contains(c->getBounds()))
                    << describe(*c) << " clipped by " << describe(*parent);
        }
        for (auto* c : all)
        {
            const auto siblings = c->getParentComponent()->getChildren();
            for (auto* other : siblings)
            {
                if (other == c || !other->isVisible() || meantToOverlap(*c, *other))
                    continue;
                EXPECT_FALSE(c->getBounds().intersects(other->getBounds()))
                    << describe(*c) << " " << c->getBounds().toString() << " overlaps " << describe(*other) << " "
                    << other->getBounds().toString();
            }
        }
    }

    // The controls a press can land on: pads, the waveform, buttons, knobs, toggle, kit list.
    std::vector<juce::Component*> controls()
    {
        auto& p = *probe;
        std::vector<juce::Component*> list { &p.waveView(), &p.programBox(), &p.prev(), &p.next(),
                                             &p.randomizeKit(), &p.exportKit(), &p.play(), &p.generate(),
                                             &p.mutate(), &p.exportWav(), &p.exportVariations(), &p.openFolder(),
                                             &p.normalizeToggle(), &p.formatButton() };
        for (int k = 0; k < 6; ++k)
            list.push_back(&p.pad(k));
        for (const auto* knobs : { &p.instKnobs(), &p.channelKnobs(), &p.busKnobs() })
            for (const auto& knob : *knobs)
                list.push_back(&knob->slider);
        return list;
    }
};

struct ZoomCase
{
    const char* name;
    float zoom;
    int width, height;
};

void PrintTo(const ZoomCase& c, std::ostream* os) { *os << c.name; }

class AtZoom : public EditorScaling, public testing::WithParamInterface<ZoomCase> {};

TEST_P(AtZoom, EveryControlInsideTheWindowAndClearOfTheOthers)
{
    const auto& c = GetParam();
    editor->setZoom(c.zoom);
    ASSERT_EQ(editor->getWidth(), c.width);
    ASSERT_EQ(editor->getHeight(), c.height);
    EXPECT_FLOAT_EQ(editor->zoom(), c.zoom);

    // The kick has the most SOUND knobs (11), the closed hat fewer (9); with
    // an export queued the status row shows its progress bar and Cancel.
    for (int inst : { 0, 4 })
    {
        SCOPED_TRACE(inst);
        editor->select(inst);
        expectCleanLayout();
    }
    std::atomic<bool> release { false };
    proc.jobQueue().submit("Holding the queue", [&](kvjobs::JobControl&) {
        while (!release.load())
            juce::Thread::sleep(1);
    });
    probe->exportKit().onClick();
    probe->refreshJobStatus();
    ASSERT_TRUE(probe->jobBar().isVisible());
    {
        SCOPED_TRACE("job running");
        expectCleanLayout();
    }
    release.store(true);
    finishJobs();
    EXPECT_TRUE(probe->statusLabel().isVisible());
}

TEST_P(AtZoom, APressReachesTheControlUnderIt)
{
    editor->setZoom(GetParam().zoom);
    editor->setVisible(true); // as in a window: only visible components take presses
    for (auto* control : controls())
    {
        // The control's centre, as the window sees it.
        const auto centre = editor->getLocalPoint(control, control->getLocalBounds().getCentre().toFloat());
        auto* hit = editor->getComponentAt(centre.roundToInt());
        ASSERT_NE(hit, nullptr) << describe(*control);
        EXPECT_TRUE(hit == control || control->isParentOf(hit)) << describe(*control) << " got " << describe(*hit);
    }

    // A press low on a pad is loud at every zoom: the pad sees its own coordinates.
    auto& pad = probe->pad(3);
    const auto nearBottom = editor->getLocalPoint(&pad, juce::Point<float>(40.0f, 112.0f));
    EXPECT_NEAR(pad.getLocalPoint(editor.get(), nearBottom).y, 112.0f, 0.01f);
    EXPECT_FLOAT_EQ(kvui::Pad::velocityAt(pad.getLocalPoint(editor.get(), nearBottom).y, pad.getHeight()),
                    kvui::Pad::velocityAt(112.0f, 118));
}

INSTANTIATE_TEST_SUITE_P(Zooms, AtZoom,
                         testing::Values(ZoomCase { "Smallest", 0.6f, 672, 492 },
                                         ZoomCase { "Full", 1.0f, 1120, 820 },
                                         ZoomCase { "Largest", 2.0f, 2240, 1640 }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorScaling, ResizableAtTheLayoutsAspectFromSixtyToTwoHundredPercent)
{
    EXPECT_TRUE(editor->isResizable());
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    EXPECT_EQ(constrainer->getMinimumWidth(), 672);
    EXPECT_EQ(constrainer->getMinimumHeight(), 492);
    EXPECT_EQ(constrainer->getMaximumWidth(), 2240);
    EXPECT_EQ(constrainer->getMaximumHeight(), 1640);
    EXPECT_DOUBLE_EQ(constrainer->getFixedAspectRatio(), 1120.0 / 820.0);

    // The corner resizer is there, in the window's bottom right corner.
    juce::ResizableCornerComponent* corner = nullptr;
    for (auto* child : editor->getChildren())
        if (auto* c = dynamic_cast<juce::ResizableCornerComponent*>(child))
            corner = c;
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->getBounds().getBottomRight(), editor->getLocalBounds().getBottomRight());

    // What a drag of the corner or a host asks for is held to the limits and the aspect ratio.
    struct Case
    {
        Rect asked;
        int width;
    };
    for (const auto& c : { Case { { 0, 0, 300, 200 }, 672 }, Case { { 0, 0, 5000, 4000 }, 2240 },
                           Case { { 0, 0, 1400, 820 }, 1400 } })
    {
        editor->setBoundsConstrained(c.asked);
        EXPECT_EQ(editor->getWidth(), c.width) << c.asked.toString();
        EXPECT_NEAR(editor->getHeight(), c.width * 820.0 / 1120.0, 1.0) << c.asked.toString();
        EXPECT_NEAR(editor->zoom(), c.width / 1120.0f, 0.002f);
        EXPECT_NEAR(proc.editorScale.load(), editor->zoom(), 1e-6f); // remembered
    }
}

TEST_F(EditorScaling, ZoomOutsideTheLimitsIsHeldToThem)
{
    for (const auto& [asked, held] : { std::pair { 0.1f, 0.6f }, std::pair { 7.0f, 2.0f },
                                       std::pair { std::nanf(""), 1.0f }, std::pair { -2.0f, 1.0f } })
    {
        editor->setZoom(asked);
        EXPECT_FLOAT_EQ(editor->zoom(), held) << asked;
    }
}

TEST_F(EditorScaling, TheZoomSurvivesTheSavedState)
{
    editor->setZoom(1.5f);
    EXPECT_FLOAT_EQ(proc.editorScale.load(), 1.5f);
    juce::MemoryBlock state;
    proc.getStateInformation(state);
    const auto storedZoom = [](const juce::MemoryBlock& block) {
        const auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
        return xml == nullptr ? juce::String("no state") : xml->getStringAttribute("editorScale", "absent");
    };
    EXPECT_EQ(storedZoom(state), "1.5");

    // Another processor, as a host reopening the project makes it: the editor
    // opens at the saved size.
    KorvaneProcessor reopened;
    reopened.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_FLOAT_EQ(reopened.editorScale.load(), 1.5f);
    {
        KorvaneEditor view(reopened);
        EXPECT_EQ(view.getWidth(), 1680);
        EXPECT_EQ(view.getHeight(), 1230);
    }

    // At 100 % nothing is written, so such states are byte for byte what they were.
    editor->setZoom(1.0f);
    proc.getStateInformation(state);
    EXPECT_EQ(storedZoom(state), "absent");
    reopened.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_FLOAT_EQ(reopened.editorScale.load(), 1.0f);
}

TEST_F(EditorScaling, ARestoreWhileOpenResizesButAKitLoadDoesNot)
{
    editor->setZoom(0.8f);
    juce::MemoryBlock small;
    proc.getStateInformation(small);
    editor->setZoom(1.25f);
    juce::MemoryBlock large;
    proc.getStateInformation(large);

    // A user kit or state file the producer loads keeps the window as it is.
    ASSERT_TRUE(proc.loadSoundState(small.getData(), static_cast<int>(small.getSize()), "Kit Small"));
    tick();
    EXPECT_FLOAT_EQ(editor->zoom(), 1.25f);

    // A host restoring a project brings its size, on the next tick.
    proc.setStateInformation(small.getData(), static_cast<int>(small.getSize()));
    tick();
    EXPECT_NEAR(editor->zoom(), 0.8f, 0.002f);
    EXPECT_EQ(editor->getWidth(), 896);
}

TEST_F(EditorScaling, StoredZoomsFromStrangersAreHeldToTheLimits)
{
    struct Case
    {
        const char* stored;
        float zoom;
    };
    for (const auto& c : { Case { "1.25", 1.25f }, Case { "9", 2.0f }, Case { "0.01", 0.6f }, Case { "nan", 1.0f },
                           Case { "inf", 1.0f }, Case { "-1", 1.0f }, Case { "big", 1.0f } })
    {
        SCOPED_TRACE(c.stored);
        juce::MemoryBlock state;
        proc.getStateInformation(state);
        auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
        ASSERT_NE(xml, nullptr);
        xml->setAttribute("editorScale", c.stored);
        juce::MemoryBlock edited;
        juce::AudioProcessor::copyXmlToBinary(*xml, edited);
        proc.setStateInformation(edited.getData(), static_cast<int>(edited.getSize()));
        EXPECT_FLOAT_EQ(proc.editorScale.load(), c.zoom);
    }
}

TEST_F(EditorScaling, TheHostsScaleFactorComesOnTopOfTheZoom)
{
    editor->setZoom(0.75f);
    editor->setScaleFactor(2.0f);
    // The framework scales the editor itself; the zoom, the window's own size
    // and the saved zoom stay as they were.
    EXPECT_EQ(editor->getTransform(), juce::AffineTransform::scale(2.0f));
    EXPECT_EQ(editor->getWidth(), 840);
    EXPECT_FLOAT_EQ(editor->zoom(), 0.75f);
    EXPECT_FLOAT_EQ(proc.editorScale.load(), 0.75f);
    // On the screen the window is both factors large.
    EXPECT_EQ(editor->getScreenBounds().getWidth(), 1680);
    EXPECT_EQ(probe->content().getScreenBounds().getWidth(), 1680);
}

TEST_F(EditorScaling, DrawnSharpAtTwiceTheSize)
{
    tick(3);
    editor->setZoom(2.0f);
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    ASSERT_EQ(image.getWidth(), 2240);
    ASSERT_EQ(image.getHeight(), 1640);
    // The selected kick pad's 2 px outline at x = 15 is 4 px wide at 200 %
    // (x = 28..31), in pure cyan: drawn as a path at this size, not an
    // enlarged bitmap, whose edges would blend into the panel.
    for (int x = 28; x <= 31; ++x)
        EXPECT_EQ(image.getPixelAt(x, 214), kvui::kCyan) << x;
    EXPECT_NE(image.getPixelAt(33, 214), kvui::kCyan);
    EXPECT_EQ(image.getPixelAt(10, 800), kvui::kBg); // the 12 px margin, now 24
    EXPECT_EQ(image.getPixelAt(770, 400), kvui::kPanel); // inside SOUND, left of its knobs
}

// The first time the window is on a screen it shrinks to fit when it is
// too large for that screen (the saved zoom stays as it was).
TEST_F(EditorScaling, TooLargeForTheScreenShrinksToFit)
{
    struct Case
    {
        const char* name;
        float zoom;
        Rect shown, screen;
        float fitted;
    };
    const Case cases[] = {
        { "fits", 1.0f, { 0, 0, 1120, 820 }, { 0, 0, 1920, 1080 }, 1.0f },
        // A 1366 x 768 laptop with a 28 px panel: 676 px of height are free.
        { "laptop", 1.0f, { 0, 0, 1120, 820 }, { 0, 28, 1366, 740 }, 676.0f / 820.0f },
        { "saved at 200 % on a 4K screen", 2.0f, { 0, 0, 2240, 1640 }, { 0, 28, 1366, 740 }, 676.0f / 820.0f },
        // A host scale of 2 doubles the window on the screen.
        { "host scale 2", 1.0f, { 0, 0, 2240, 1640 }, { 0, 0, 1920, 1080 }, 1016.0f / 1640.0f },
        { "never below 60 %", 1.0f, { 0, 0, 1120, 820 }, { 0, 0, 640, 480 }, 0.6f },
        { "no screen", 1.0f, { 0, 0, 1120, 820 }, {}, 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(KorvaneEditor::zoomToFit(c.zoom, c.shown, c.screen), c.fitted, 1e-5f) << c.name;
}

// The drag-out threshold is 8 pixels on the screen at every zoom: at 60 % a
// move of 8 of the layout's pixels is 4.8 on the screen, at 200 % 4 are 8.
TEST_F(EditorScaling, DragOutTakesTheSameMoveOnTheScreenAtEveryZoom)
{
    int drags = 0;
    probe->waveView().startExternalDrag = [&](const juce::StringArray&, juce::Component*) {
        ++drags;
        return true;
    };
    struct Case
    {
        float zoom;
        float move; // in the waveform's own pixels
        bool drags;
    };
    for (const auto& c : { Case { 0.6f, 8.0f, false }, Case { 0.6f, 14.0f, true }, Case { 2.0f, 3.0f, false },
                           Case { 2.0f, 4.0f, true }, Case { 1.0f, 7.0f, false }, Case { 1.0f, 8.0f, true } })
    {
        SCOPED_TRACE(testing::Message() << c.zoom << " " << c.move);
        editor->setZoom(c.zoom);
        drags = 0;
        auto& view = probe->waveView();
        const juce::Point<float> down { 100.0f, 100.0f };
        view.mouseDown(mouseEvent(view, down, down));
        view.mouseDrag(mouseEvent(view, down + juce::Point<float>(c.move, 0.0f), down));
        view.mouseUp(mouseEvent(view, down + juce::Point<float>(c.move, 0.0f), down));
        EXPECT_EQ(drags, c.drags ? 1 : 0);
    }
}

} // namespace
