// The editor's size: the zoom, the content scaled to the window, a host's
// scale factor, and fitting the window onto a small screen.

#include "PluginEditor.h"

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{

// The window is kept this far inside its screen's free area (pixels): a
// host's plug-in window adds its own title bar and tool bar.
constexpr int kScreenMargin = 64;

} // namespace

void KorvaneEditor::setZoom(float scale)
{
    const float s = KorvaneProcessor::limitEditorScale(scale);
    setSize(juce::roundToInt(kWidth * s), juce::roundToInt(kHeight * s));
}

void KorvaneEditor::resized()
{
    // The content fits inside the window; the fixed aspect ratio leaves at
    // most a pixel's sliver, which paint() fills with the background.
    contentScale = std::min(static_cast<float>(getWidth()) / kWidth, static_cast<float>(getHeight()) / kHeight);
    // In float arithmetic 820 x (492 / 820) can come out a hair above 492,
    // which the framework would round up to a pixel outside the window.
    while (contentScale > 0.0f && (kWidth * contentScale > static_cast<float>(getWidth())
                                   || kHeight * contentScale > static_cast<float>(getHeight())))
        contentScale = std::nextafter(contentScale, 0.0f);
    if (contentScale > 0.0f)
        content.setTransform(juce::AffineTransform::scale(contentScale));
    if (rememberZoom && contentScale > 0.0f)
    {
        knownZoom = KorvaneProcessor::limitEditorScale(contentScale);
        proc.editorScale.store(knownZoom);
    }
}

void KorvaneEditor::setScaleFactor(float newScale)
{
    juce::AudioProcessorEditor::setScaleFactor(newScale);
    if (getPeer() != nullptr)
        fitToScreenSoon();
}

void KorvaneEditor::parentHierarchyChanged()
{
    juce::AudioProcessorEditor::parentHierarchyChanged();
    if (!fittedToScreen && getPeer() != nullptr)
    {
        fittedToScreen = true;
        fitToScreenSoon();
    }
}

void KorvaneEditor::fitToScreenSoon()
{
    // Not at once: the VST3 wrapper sets the editor's bounds back to what they
    // were right after it passes on a new scale factor.
    juce::Component::SafePointer<KorvaneEditor> self(this);
    juce::MessageManager::callAsync([self] {
        if (self != nullptr)
            self->fitToScreen();
    });
}

float KorvaneEditor::zoomToFit(float zoom, juce::Rectangle<int> shown, juce::Rectangle<int> screen)
{
    const auto free = screen.reduced(kScreenMargin / 2);
    if (shown.isEmpty() || free.isEmpty())
        return zoom;
    const float room = std::min(static_cast<float>(free.getWidth()) / static_cast<float>(shown.getWidth()),
                                static_cast<float>(free.getHeight()) / static_cast<float>(shown.getHeight()));
    if (room >= 1.0f)
        return zoom;
    return std::max(zoom * room, KorvaneProcessor::kMinEditorScale);
}

void KorvaneEditor::fitToScreen()
{
    // The window's size on the screen includes the host's scale factor.
    const auto shown = getScreenBounds();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(shown);
    if (display == nullptr)
        return;
    const float fitted = zoomToFit(contentScale, shown, display->userArea);
    if (fitted >= contentScale)
        return;
    {
        const juce::ScopedValueSetter<bool> notTheUsers(rememberZoom, false);
        setZoom(fitted);
    }
    // The app's own window (never a host's, which is no juce::ResizableWindow)
    // was placed for the larger size; it is brought back onto the screen.
    if (auto* window = dynamic_cast<juce::ResizableWindow*>(getTopLevelComponent()); window != nullptr
        && window->isOnDesktop())
        window->setBounds(window->getBounds().constrainedWithin(display->userArea));
}

