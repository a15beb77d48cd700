#include "MessageThreadTest.h"
#include "PluginProbe.h"
#include "AssertionTolerance.h"
#include "PluginProcessor.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <X11/Xlib.h>

// What a host sees right after it restores a project or activates the plug-in, through JUCE's
// own VST3 hosting of the built plug-in. Inside a Linux host the plug-in's message thread is a
// thread of its own until an editor opens, so these calls come from another thread than the one
// that runs the plug-in's timers.

namespace
{
    bool hasDisplay()
    {
        const auto* display = std::getenv ("DISPLAY");
        return display != nullptr && *display != 0;
    }

    /** Two copies of JUCE in one process (host and plug-in) may leave Xlib's default error
        handler in place, which ends the process on an X error that JUCE otherwise shrugs off
        (a window manager's atom that Xvfb alone does not have). */
    int ignoreXErrors (Display*, XErrorEvent*)
    {
        return 0;
    }

    /** The latency as a VST3 host reads it: through the component, after activating it. */
    int latencyAsAVst3HostReadsIt (juce::AudioPluginInstance& instance)
    {
        struct Visitor : public juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* component = nullptr;
        } visitor;

        instance.getExtensions (visitor);
        auto* component = visitor.component;
        Steinberg::Vst::IAudioProcessor* processor = nullptr;

        if (component == nullptr
            || component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**) &processor)
                   != Steinberg::kResultOk
            || processor == nullptr)
            return -1;

        const auto latency = (int) processor->getLatencySamples();
        processor->release();
        return latency;
    }

    /** The latency planned for a host block with the default pedal settings. */
    int defaultLatencyFor (int hostBlock)
    {
        juce::ValueTree defaults (ID::DEVICE);
        return AudioIODeviceSource::computeTotalLatency (AudioIODeviceSource::PedalSettings::of (
                                                             DeviceSettings (defaults)),
                                                         hostBlock);
    }
}

class HostedStateTest : public MessageThreadTest,
                        public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        const auto folder = home.getSettingsFolder();
        ASSERT_TRUE (folder.createDirectory());
        juce::PropertiesFile settings (folder.getChildFile ("settings.xml"), {});
        settings.setValue ("checkForUpdates", false);
        settings.save();
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::String error;
        auto instance = PluginProbe::load (PluginProbe::Format::vst3, juce::File (THORNVALE_VST3_BUNDLE), 48000.0, 512,
                                           error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    /** Opens the instance's editor on the desktop, as a host opens the plug-in's window. */
    std::unique_ptr<juce::AudioProcessorEditor> openEditor (juce::AudioPluginInstance& instance)
    {
        XSetErrorHandler (ignoreXErrors);
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());

        if (editor != nullptr)
        {
            editor->setVisible (true);
            editor->addToDesktop (0);
            pump (200);
            XSetErrorHandler (ignoreXErrors);
        }

        return editor;
    }

    /** A state that differs from a fresh instance's in every parameter and in the program. */
    static juce::MemoryBlock changedState()
    {
        ThornvaleAudioProcessor source;
        source.getPrograms().load (12);

        const std::pair<const char*, int> values[] = { { "vol", 17 },      { "ton", 99 },       { "sus", 5 },
                                                       { "tonBypass", 1 }, { "tonLattice", 1 }, { "bypass", 0 },
                                                       { "adcLink", 0 },   { "adcL", 20 },      { "adcR", 30 },
                                                       { "dacLink", 0 },   { "dacL", 40 },      { "dacR", 50 } };

        for (auto [id, value] : values)
            source.getParameterState().getParameter (id)->set (value, GestureTracker::sourceEditor);

        juce::MemoryBlock blob;
        source.getStateInformation (blob);
        return blob;
    }
};

TEST_P (HostedStateTest, ARestoreFromTheHostsThreadIsWhatTheHostReadsAndSavesAtOnce)
{
    const bool withEditor = GetParam();

    if (withEditor && ! hasDisplay())
        GTEST_SKIP() << "needs a display: CTest runs it under Xvfb as HostedStateWithEditor";

    const AssertionTolerance hostSide ("juce_VST3PluginFormat.cpp");
    const auto pluginState = changedState();
    const auto hostState = PluginProbe::asHostedVst3State (pluginState);

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    auto editor = withEditor ? openEditor (*instance) : nullptr;
    ASSERT_EQ (editor != nullptr, withEditor);

    instance->setStateInformation (hostState.getData(), (int) hostState.getSize());

    // Read back at once, with no message loop run in between.
    const auto parameters = instance->getParameters();
    const std::pair<int, int> expected[] = { { 17, 127 }, { 99, 127 }, { 5, 127 }, { 1, 1 }, { 1, 1 }, { 0, 1 } };

    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (parameters[i]->getValue(), (float) expected[i].first / (float) expected[i].second, 1.0e-6f)
            << parameters[i]->getName (32);

    EXPECT_EQ (instance->getCurrentProgram(), 12);

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    const auto chunk = PluginProbe::componentChunkOfVst3State (saved);
    ASSERT_GE (chunk.getSize(), pluginState.getSize());
    EXPECT_EQ (juce::MemoryBlock (chunk.getData(), pluginState.getSize()), pluginState)
        << "the plug-in's part of the saved state is the restored one, byte for byte";

    // What a host saves, restored into another instance and saved again, is the same bytes.
    auto another = load();
    ASSERT_NE (another, nullptr);
    another->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock savedAgain;
    another->getStateInformation (savedAgain);
    EXPECT_EQ (savedAgain, saved);

    editor.reset();
}

INSTANTIATE_TEST_SUITE_P (Editor, HostedStateTest, ::testing::Values (false, true),
                          [] (const auto& info) { return std::string (info.param ? "Open" : "Closed"); });

//==============================================================================
class HostedLatencyTest : public HostedStateTest
{
};

TEST_F (HostedLatencyTest, TheLatencyReadAfterActivationIsTheOneForThePreparedBlock)
{
    const AssertionTolerance hostSide ("juce_VST3PluginFormat.cpp");
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    EXPECT_GT (PluginProbe::runAudio (*instance, 48000.0, 512, 40), 0.1f) << "a run at 512 first";

    const std::pair<double, int> setups[] = {
        { 48000.0, 64 }, { 44100.0, 256 }, { 96000.0, 1024 }, { 48000.0, 512 }, { 88200.0, 128 }
    };

    for (auto [rate, size] : setups)
    {
        const int block = size;
        SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (block));
        instance->prepareToPlay (rate, block);
        EXPECT_EQ (latencyAsAVst3HostReadsIt (*instance), defaultLatencyFor (block));

        // JUCE's own VST3 host reads the figure before it activates the plug-in; it learns the
        // new one from the plug-in's latency-change message.
        EXPECT_TRUE (pumpUntil ([&] { return instance->getLatencySamples() == defaultLatencyFor (block); }));
        instance->releaseResources();
    }
}

TEST (ProcessorLatencyTest, PrepareSetsTheLatencyForThePreparedBlockBeforeItReturns)
{
    TemporaryHome home;
    ThornvaleAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int i = 0; i < 100; ++i)
        processor.processBlock (block, midi);

    processor.timerCallback (ThornvaleAudioProcessor::blockWatchTimer);   // the host's real blocks are known

    for (int size : { 64, 2048, 100, 512 })
    {
        processor.prepareToPlay (48000.0, size);
        EXPECT_EQ (processor.getLatencySamples(), defaultLatencyFor (size)) << "blocks of " << size;
    }

    processor.releaseResources();
}
