#pragma once

#include "SimulatedPedalTestBase.h"
#include "Editor/PluginEditor.h"
#include "PluginProcessor.h"
#include <X11/Xlib.h>
#undef KeyPress   // X11's event name, not juce::KeyPress

/** The plug-in window on a real window peer under Xvfb, with a simulated pedal "TVL-5EED" to
    take: the editor opened on the desktop at the screen's top left, and mouse events handed to
    its peer as the window system hands them. Without a display the tests skip (CTest runs them
    under Xvfb). A test class adds its own steps through processorMade() (before the editor
    opens) and editorOpened() (once it is on screen). */
class EditorWindowTestBase : public SimulatedPedalTestBase
{
protected:
    static bool hasDisplay()
    {
        const auto* display = std::getenv ("DISPLAY");
        return display != nullptr && *display != 0;
    }

    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display: CTest runs it under Xvfb as EditorUnderXvfb";

        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        SimulatedPedalTestBase::SetUp();
        pedal = &addPedal ("TVL-5EED");
        processor = std::make_unique<ThornvaleAudioProcessor>();
        processor->getDeviceManager().scanForDevices();
        processorMade();
        openEditor();
    }

    void TearDown() override
    {
        if (processor == nullptr)
            return;

        closeEditor();
        processor.reset();
        SimulatedPedalTestBase::TearDown();
    }

    virtual void processorMade() {}
    virtual void editorOpened() {}

    void openEditor()
    {
        editor = dynamic_cast<ThornvaleAudioProcessorEditor*> (processor->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        editorOpened();
        pump (50);
    }

    void closeEditor()
    {
        if (editor == nullptr)
            return;

        processor->editorBeingDeleted (editor);
        delete editor;
        editor = nullptr;
    }

    void take (UsbDevice::Mode mode)
    {
        processor->getSession().setUsbDevice ("TVL-5EED", mode);
        ASSERT_TRUE (pumpUntil (
            [&]
            {
                return processor->getDevice() != nullptr && processor->getDevice()->getMode() == mode
                    && processor->getSession().hasReadPresetTable();
            },
            5000));
    }

    /** A mouse event at a point of a component, as the window system hands it to the editor's peer. */
    void mouse (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods)
    {
        editor->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                             editor->getLocalPoint (&c, p), mods,
                                             juce::MouseInputSource::defaultPressure,
                                             juce::MouseInputSource::defaultOrientation, ++time);
    }

    SimulatedPedal* pedal = nullptr;
    std::unique_ptr<ThornvaleAudioProcessor> processor;
    ThornvaleAudioProcessorEditor* editor = nullptr;
    juce::int64 time = juce::Time::currentTimeMillis();
};
