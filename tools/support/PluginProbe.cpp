/*
 * Hosts a plug-in through JUCE's VST3 or LV2 format classes and reports on it. load resolves a
 * bundle to an identifier the format accepts, takes the first description found and creates the
 * instance; describe and runAudio work on that instance. asHostedVst3State and
 * componentChunkOfVst3State are inverses over one layout: a VST3PluginState element whose
 * IComponent child holds the blob in base64, packed with copyXmlToBinary.
 */
#include "PluginProbe.h"

namespace PluginProbe
{
    std::unique_ptr<juce::AudioPluginInstance> load (Format format, const juce::File& bundle, double sampleRate,
                                                     int blockSize, juce::String& error)
    {
        std::unique_ptr<juce::AudioPluginFormat> pluginFormat;
        juce::String identifier;

        if (format == Format::vst3)
        {
            pluginFormat = std::make_unique<juce::VST3PluginFormat>();
            // For VST3, the identifier is simply the bundle's path.
            identifier = bundle.getFullPathName();
        }
        else
        {
            pluginFormat = std::make_unique<juce::LV2PluginFormat>();
            // LV2 plug-ins are named by URI: load the bundle's folder, then take what it holds.
            const auto found = pluginFormat->searchPathsForPlugins (juce::FileSearchPath (
                                                                        bundle.getParentDirectory().getFullPathName()),
                                                                    false, false);
            for (auto& uri : found)
            {
                juce::OwnedArray<juce::PluginDescription> candidates;
                pluginFormat->findAllTypesForFile (candidates, uri);

                // A description matches when its name equals the bundle's name without its
                // extension; for example, "Drive.lv2" matches a plug-in named "Drive". If several
                // match, the last one wins.
                for (auto* c : candidates)
                    if (c->name == bundle.getFileNameWithoutExtension())
                        identifier = uri;
            }
        }

        juce::OwnedArray<juce::PluginDescription> descriptions;

        // With no match, identifier stays empty, descriptions stays empty, and the error below is
        // reported.
        if (identifier.isNotEmpty())
            pluginFormat->findAllTypesForFile (descriptions, identifier);

        if (descriptions.isEmpty())
        {
            error = "no plug-in found in " + bundle.getFullPathName();
            return nullptr;
        }

        // Only the first description is used, so a file that holds several types loads its first.
        auto instance = pluginFormat->createInstanceFromDescription (*descriptions.getFirst(), sampleRate, blockSize,
                                                                     error);

        // Creation can fail without filling error; this makes sure a nullptr result always comes
        // with a message.
        if (instance == nullptr && error.isEmpty())
            error = "the plug-in could not be instantiated";

        return instance;
    }

    juce::String describe (juce::AudioPluginInstance& instance)
    {
        juce::String text;
        const auto description = instance.getPluginDescription();

        // clang-format off
    text << "  name:        " << instance.getName() << "\n"
         << "  format:      " << description.pluginFormatName << "\n"
         << "  maker:       " << description.manufacturerName << "  version " << description.version << "\n"
         << "  identifier:  " << description.fileOrIdentifier << "\n";
        // clang-format on

        for (const bool isInput : { true, false })
        {
            // The outer loop lists input buses first, then output buses.
            for (int i = 0; i < instance.getBusCount (isInput); ++i)
            {
                const auto* bus = instance.getBus (isInput, i);
                text << "  " << (isInput ? "input bus:   " : "output bus:  ") << bus->getName() << " ("
                     << bus->getLastEnabledLayout().getDescription() << ", " << bus->getLastEnabledLayout().size()
                     << " channels)\n";
            }
        }

        text << "  MIDI:        " << (instance.acceptsMidi() ? "in " : "no input ")
             << "/ "
             // clang-format off
         << (instance.producesMidi() ? "out" : "no output") << "\n"
         << "  latency:     " << instance.getLatencySamples() << " samples\n"
         << "  programs:    " << instance.getNumPrograms() << "\n"
         << "  parameters:  " << instance.getParameters().size() << "\n";
        // clang-format on

        for (auto* p : instance.getParameters())
        {
            juce::String id;

            // Only hosted parameters have an ID; for any other parameter the id column is left
            // blank.
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                id = hosted->getParameterID();

            // The range is shown as the parameter's text at normalised 0 and 1, each capped at 16
            // characters.
            text << "    " << juce::String (p->getParameterIndex()).paddedLeft (' ', 2)
                 << "  "
                 // clang-format off
             << p->getName (64).paddedRight (' ', 16) << " id " << id.paddedRight (' ', 11)
             << " steps " << juce::String (p->getNumSteps()).paddedLeft (' ', 3)
             << "  " << p->getText (0.0f, 16) << " .. " << p->getText (1.0f, 16)
             << "  default " << p->getText (p->getDefaultValue(), 16) << "\n";
            // clang-format on
        }

        return text;
    }

    juce::MemoryBlock asHostedVst3State (const juce::MemoryBlock& pluginState)
    {
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (state, blob);
        return blob;
    }

    juce::MemoryBlock componentChunkOfVst3State (const juce::MemoryBlock& hostState)
    {
        juce::MemoryBlock chunk;

        // If the blob is not in JUCE's binary XML form or has no IComponent child, the chunk comes
        // back empty.
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (auto* component = xml->getChildByName ("IComponent"))
                chunk.fromBase64Encoding (component->getAllSubText());

        return chunk;
    }

    float runAudio (juce::AudioPluginInstance& instance, double sampleRate, int blockSize, int numBlocks)
    {
        // Buses are enabled before prepareToPlay so the channel totals below cover every bus.
        instance.enableAllBuses();
        instance.prepareToPlay (sampleRate, blockSize);

        // One buffer serves as both input and output, processed in place, so it is as wide as the
        // larger of the two channel counts.
        const int channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        float peak = 0.0f;
        // The phase carries across blocks so the 440 Hz sine stays continuous; at 48 kHz it
        // advances about 0.0576 rad per sample.
        double phase = 0.0;

        for (int b = 0; b < numBlocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto v = (float) (0.5 * std::sin (phase));
                phase += juce::MathConstants<double>::twoPi * 440.0 / sampleRate;

                for (int c = 0; c < channels; ++c)
                    buffer.setSample (c, i, v);
            }

            instance.processBlock (buffer, midi);
            // Taken after processBlock has overwritten the input in place, so this is the
            // plug-in's output peak over all channels.
            peak = juce::jmax (peak, buffer.getMagnitude (0, blockSize));
        }

        // Pairs with the prepareToPlay above, so the instance is left unprepared on return.
        instance.releaseResources();
        return peak;
    }
}
