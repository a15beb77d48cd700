// The plug-in window's costs on the message thread, headless: opening it (constructor to the end
// of its first paint), one tick of its 50 ms pedal timer with nothing new and with the clip LEDs
// changing, and how much it asks to repaint while nothing happens (the goal: nothing at all).
//
//   thornvale_bench_editor
//   thornvale_bench_editor --help

#include "Editor/PluginEditor.h"
#include "PluginProcessor.h"
#include "HeadlessWindow.h"
#include "MessageLoop.h"
#include "TemporaryHome.h"
#include "Simulator/SimulatedPedals.h"
#include "ToolCommandLine.h"
#include <chrono>
#include <iostream>

namespace
{
    using Clock = std::chrono::steady_clock;

    // Microseconds elapsed since start, as a fraction, so that averages over many ticks keep their
    // sub-microsecond part.
    double microsecondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::micro> (Clock::now() - start).count();
    }

    int runBench (ToolCommandLine& commandLine)
    {
        // The bench takes no positional arguments.
        commandLine.takePositionals (0);
        const TemporaryHome home;
        juce::ScopedJuceInitialiser_GUI juce;
        // Real ports are switched off, so the simulated pedal added next is the only device the
        // scan can find.
        Platform::getInstance().setRealPortsEnabled (false);
        Platform::getInstance().getSimulatedPedals().addPedal ("TVL-5EED");

        {
            // The processor lives in this inner block, so it is destroyed before the simulated
            // pedals are removed after it.
            ThornvaleAudioProcessor processor;
            processor.getDeviceManager().scanForDevices();
            processor.getSession().setUsbDevice ("TVL-5EED", UsbDevice::audio);
            // Waits up to 5000 for the preset table; the bench goes on even if it never arrives.
            MessageLoop::pumpUntil ([&] { return processor.getSession().hasReadPresetTable(); }, 5000);

            // Opening: the first editor of the process decodes every picture once; the second
            // finds them in the image cache.
            HeadlessWindow window ({ 0, 0, 480, 660 });
            juce::Image canvas (juce::Image::ARGB, 480, 660, true);
            // The first opening is the one that decodes the pictures, the second finds them
            // cached.
            double openMicroseconds[2] {};

            for (auto& figure : openMicroseconds)
            {
                const auto start = Clock::now();
                // The time covers the editor's construction plus one full paint into the
                // off-screen canvas, nothing shown on screen.
                std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
                juce::Graphics g (canvas);
                editor->paintEntireComponent (g, true);
                figure = microsecondsSince (start);
                // The processor is told before the unique_ptr deletes the editor at the end of
                // this pass.
                processor.editorBeingDeleted (editor.get());
            }

            // The cast gives access to timerCallback with the pedal timer's id; this editor is
            // owned by hand until the end.
            auto* editor = dynamic_cast<ThornvaleAudioProcessorEditor*> (processor.createEditorIfNeeded());
            window.addAndMakeVisible (editor);
            // Lets the messages from the window's first showing settle before the timing starts.
            MessageLoop::pump (300);

            constexpr int ticks = 20000;
            auto& detector = processor.getDevice()->getClipDetector();
            juce::AudioBuffer<float> loud (2, 64), quiet (2, 64);
            quiet.clear();
            loud.clear();
            // Only one sample of loud is at full scale; alternating loud and quiet buffers makes
            // the clip state change from tick to tick.
            loud.setSample (0, 3, 1.0f);

            auto start = Clock::now();
            for (int i = 0; i < ticks; ++i)
                editor->timerCallback (ThornvaleAudioProcessorEditor::pedalTimer);
            // Average cost per tick: for example 40 ms over 20000 ticks gives 2.00 us.
            const double idleTick = microsecondsSince (start) / ticks;

            start = Clock::now();
            for (int i = 0; i < ticks; ++i)
            {
                detector.feed (i % 2 == 0 ? loud : quiet);
                editor->timerCallback (ThornvaleAudioProcessorEditor::pedalTimer);
            }
            const double clipTick = microsecondsSince (start) / ticks;

            // Idle: a pedal connected, nothing moving, the timers running for real.
            MessageLoop::pump (500);
            // Cleared after the 500 ms pump so that repaints caused by the clip loop are not
            // counted as idle ones.
            window.getHeadlessPeer().repaints.clear();
            constexpr int idleSeconds = 5;
            MessageLoop::pump (idleSeconds * 1000);
            const auto& repaints = window.getHeadlessPeer().repaints;
            // Counts the requests whose rectangle covers the whole 480 x 660 window.
            const auto full = std::count_if (repaints.begin(), repaints.end(),
                                             [] (auto& r)
                                             { return r.contains (juce::Rectangle<int> (0, 0, 480, 660)); });

            // Rates are counts over the five idle seconds: 12 requests give 2.4 per second.
            std::cout << "Editor (480 x 660), headless, Debug build figures are higher than a Release build's\n"
                      // clang-format off
                      << "  open, constructor to first paint:       " << juce::String (openMicroseconds[0] / 1000.0, 1) << " ms (first in the process, pictures decoded), "
                      << juce::String (openMicroseconds[1] / 1000.0, 1) << " ms (pictures cached)\n"
                      << "  pedal timer tick, nothing new:          " << juce::String (idleTick, 2) << " us\n"
                      << "  pedal timer tick, clip LEDs changing:   " << juce::String (clipTick, 2) << " us (the repaint request included, not the painting)\n"
                      << "  repaint requests while idle:            " << juce::String ((double) repaints.size() / idleSeconds, 1) << " per second, of which full-window "
                      << juce::String ((double) full / idleSeconds, 1) << " per second" << std::endl;
            // clang-format on

            processor.editorBeingDeleted (editor);
            // The window does not own the editor, so it is deleted here, after the processor has
            // been told and before the processor goes.
            delete editor;
        }

        Platform::getInstance().getSimulatedPedals().removeAllPedals();
        return 0;
    }
}

int main (int argc, char** argv)
{
    ToolCommandLine::Help help;
    help.summary =
        "The plug-in window's costs on the message thread, headless: opening it, one tick of its pedal timer\n"
        "(nothing new, and clip LEDs changing), and its repaint requests while nothing happens.";
    help.usage = { "" };
    help.details = "Exit codes: 0 measured, 2 the command line was refused.";
    help.examples = { "" };
    // ToolCommandLine::run handles the command line and help, then calls runBench and returns its
    // exit code.
    return ToolCommandLine::run (argc, argv, help, runBench);
}
