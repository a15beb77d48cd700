// The Thornvale pedal's companion on the command line. It speaks to pedals through the plug-in's
// own classes (the processor, its device managers, the firmware update), so it behaves exactly as
// the plug-in does: a firmware update backs the pedal's presets up first.
//
//   thornvale_pedal [--simulated NAMES] list
//   thornvale_pedal [--simulated NAMES] backup PEDAL [FOLDER]
//   thornvale_pedal [--simulated NAMES] restore PEDAL FOLDER
//   thornvale_pedal [--simulated NAMES] firmware PEDAL|bootloader [FILE.syx]
//   thornvale_pedal [--simulated NAMES] [--server URL] check-updates [PEDAL]
//
// Do not run it while a DAW uses the pedal: it takes the pedal for itself.

#include "PluginProcessor.h"
#include "Presets/PresetBackup.h"
#include "Updates/FirmwareImage.h"
#include "Simulator/SimulatedPedals.h"
#include "ToolCommandLine.h"
#include "ToolJob.h"
#include <iostream>
#include <unistd.h>

namespace
{
    using ToolJob::onMessageThread;
    using ToolJob::waitUntil;

    // How long to wait for a taken pedal to reach control mode and to send its preset table.
    constexpr int answerTimeoutMs = 5000;
    // How long to wait, after a firmware update is sent, for the pedal to report a firmware
    // version again.
    constexpr int comeBackTimeoutMs = 20000;

    /** What the update server sent, fit for a terminal: no control characters (an escape
        sequence could rewrite the screen or the window's title), at most 200 characters. */
    juce::String printable (const juce::String& text)
    {
        // Text longer than 200 characters is cut at 200 with "..." added. Text of exactly 200
        // characters is kept whole, with no ellipsis.
        constexpr int maxLength = 200;
        juce::String out;

        for (auto c : text)
        {
            if (out.length() >= maxLength)
                return out + "...";

            // Replaces the C0 controls below 0x20 (tab and newline included), DEL, and the C1
            // range 0x80 to 0x9f with '?'. Every other character passes unchanged.
            out += (c < 0x20 || (c >= 0x7f && c < 0xa0)) ? (juce::juce_wchar) '?' : c;
        }

        return out;
    }

    // Prints the reason on stderr and returns exit code 1, so each command ends with return fail
    // (...).
    int fail (const juce::String& message)
    {
        std::cerr << "thornvale_pedal: " << message << std::endl;
        return 1;
    }

    /** The processor the tool works through, made, used and destroyed on the message thread. */
    class Workbench
    {
    public:
        // The processor is made on the message thread and the devices are scanned at once, so a
        // freshly built Workbench already lists the pedals and bootloaders for take,
        // describePedals and list.
        Workbench()
        {
            onMessageThread (
                [this]
                {
                    processor = std::make_unique<ThornvaleAudioProcessor>();
                    processor->getOnlineUpdater().cancelWaiting();   // the tool asks only when told to
                    scan();
                });
        }

        // The processor is destroyed on the message thread, as it was made.
        ~Workbench()
        {
            onMessageThread ([this] { processor.reset(); });
        }

        // Scans both the normal-mode pedals and the pedals in bootloader mode. It is called from
        // the constructor's message-thread step.
        void scan()
        {
            processor->getDeviceManager().scanForDevices();
            processor->getBootDeviceManager().scanForDevices();
        }

        // clang-format off
        ThornvaleAudioProcessor& operator*() const   { return *processor; }
        // Gives bench-> access to the processor. The commands use it inside onMessageThread
        // lambdas.
        ThornvaleAudioProcessor* operator->() const  { return processor.get(); }
        // clang-format on

        /** The pedal of that name (any case), in control mode and with its presets read; "" or why not. */
        juce::String take (juce::String& name, bool needPresets)
        {
            // The pedal is found case-insensitively on the message thread, and its own spelling is
            // returned. Then the session is switched to control mode, and the method waits until
            // the device reports control mode. If needPresets is set, it also waits for the preset
            // table. An empty string means success; otherwise the string gives the first step that
            // failed.
            const auto found = onMessageThread (
                [&]
                {
                    for (auto* pedal : processor->getDeviceManager().getDevices())
                        if (pedal->getName().equalsIgnoreCase (name))
                            return pedal->getName();

                    return juce::String();
                });

            if (found.isEmpty())
                return "no pedal " + name.quoted() + " is connected" + describePedals();

            // name is the caller's string, so after this line the caller holds the pedal's
            // spelling, for example "tvl-5eed" becomes "TVL-5EED". This is why the commands take
            // their pedal name by value.
            name = found;
            onMessageThread ([&] { processor->getSession().setUsbDevice (name, UsbDevice::control); });

            // waitUntil gives false on timeout, which is turned into the reason returned to the
            // caller.
            if (! waitUntil (
                    [&]
                    {
                        auto* d = processor->getDevice();
                        return d != nullptr && d->getMode() == UsbDevice::control;
                    },
                    answerTimeoutMs))
                return name + " did not answer";

            if (needPresets
                && ! waitUntil ([&] { return processor->getSession().hasReadPresetTable(); }, answerTimeoutMs))
                return name + " did not send its presets";

            return {};
        }

        // Builds a suffix for the "no pedal ... is connected" error, such as " (connected:
        // TVL-5EED, TVL-0A0B)" or " (no pedal is connected)".
        juce::String describePedals()
        {
            const auto names = onMessageThread (
                [this]
                {
                    juce::StringArray list;
                    for (auto* pedal : processor->getDeviceManager().getDevices())
                        list.add (pedal->getName());
                    return list;
                });

            return names.isEmpty() ? juce::String (" (no pedal is connected)")
                                   : " (connected: " + names.joinIntoString (", ") + ")";
        }

    private:
        std::unique_ptr<ThornvaleAudioProcessor> processor;
    };

    //==============================================================================
    int list()
    {
        Workbench bench;
        // The names are gathered first and the pedals are taken one by one afterwards, since take
        // changes the session's device.
        const auto names = onMessageThread (
            [&]
            {
                juce::StringArray pedals;
                for (auto* pedal : bench->getDeviceManager().getDevices())
                    pedals.add (pedal->getName());
                return pedals;
            });

        const auto bootloaders = onMessageThread (
            [&]
            {
                juce::StringArray found;
                for (auto* device : bench->getBootDeviceManager().getDevices())
                    found.add (device->getName());
                return found;
            });

        if (names.isEmpty() && bootloaders.isEmpty())
        {
            std::cout << "No pedal is connected." << std::endl;
            return 0;
        }

        // Copied by value, because take may rewrite the name to the pedal's spelling.
        for (auto name : names)
        {
            // A pedal tells its firmware when it is taken.
            const auto error = bench.take (name, false);
            // Reads 0 when there is no device. The version is printed only when take succeeded;
            // otherwise the take error is printed in its place.
            const auto version = onMessageThread (
                [&]
                {
                    auto* d = bench->getDevice();
                    return d != nullptr ? d->getFirmwareVersion() : 0;
                });
            std::cout << name << "  pedal       "
                      << (error.isEmpty() ? "firmware " + Version (version).toString() : error) << std::endl;
            // Released before the next pedal is taken, so each pedal is in control mode only while
            // it is listed.
            onMessageThread ([&] { bench->getSession().releaseDevice(); });
        }

        // Bootloaders are only named; nothing is sent to them.
        for (auto& name : bootloaders)
            std::cout << name << "  bootloader  waiting for firmware" << std::endl;

        return 0;
    }

    // With no FOLDER, the maintenance object's own backup is used, which the help text places in
    // the plug-in's Backups folder. With a FOLDER, PresetBackup writes into it, relative to the
    // working directory, stamped with the current time. In both cases written receives the folder
    // made.
    int backup (juce::String pedal, const juce::String& folder)
    {
        Workbench bench;

        // Presets are required here, so the backup is written only after the pedal has sent its
        // preset table.
        if (const auto error = bench.take (pedal, true); error.isNotEmpty())
            return fail (error);

        juce::File written;
        const auto result = onMessageThread (
            [&]
            {
                if (folder.isEmpty())
                    return bench->getMaintenance().backupPresets (written);

                return PresetBackup::write (bench->getLibrary().getHardwarePresets(), pedal,
                                            juce::File::getCurrentWorkingDirectory().getChildFile (folder),
                                            juce::Time::getCurrentTime(), written);
            });

        if (result.failed())
            return fail (result.getErrorMessage());

        std::cout << "The ten presets of " << pedal << " are in " << written.getFullPathName() << std::endl;
        return 0;
    }

    // The backup folder is read before any pedal is taken, so an unreadable backup fails without
    // touching the pedal.
    int restore (juce::String pedal, const juce::String& folder)
    {
        PresetTable table;
        const auto read = PresetBackup::read (juce::File::getCurrentWorkingDirectory().getChildFile (folder), table);

        if (read.failed())
            return fail (read.getErrorMessage());

        Workbench bench;

        if (const auto error = bench.take (pedal, true); error.isNotEmpty())
            return fail (error);

        // What the pedal holds goes to a backup of its own first; without one nothing is written.
        juce::File backupFolder;
        const auto written = onMessageThread (
            [&]
            {
                juce::Array<PRESET> records;
                // One record for each of the table's PresetTable::numPresets slots, in slot order.
                for (int slot = 0; slot < PresetTable::numPresets; ++slot)
                    records.add (table[slot]);
                int count = 0;
                // Sends the records only after the pedal's current presets are backed up into
                // backupFolder. A failure here means nothing was restored.
                const auto result = bench->sendHardwarePresetsWithBackup (records, backupFolder, count);
                // Released within the same message-thread step whether or not the send succeeded.
                // The next take puts the pedal back in control mode and has it send its presets
                // again.
                bench->getSession().releaseDevice();
                return result;
            });

        if (written.failed())
            return fail (written.getErrorMessage() + "; nothing was restored");

        std::cout << "Presets backed up in " << backupFolder.getFullPathName() << std::endl;

        // Read back from the pedal itself: taken again, it sends its presets anew.
        if (const auto error = bench.take (pedal, true); error.isNotEmpty())
            return fail (error);

        // Compares every slot read back with the backup's record over PRESET::size - 1 bytes, so
        // the last byte of each record is not compared.
        const bool same = onMessageThread (
            [&]
            {
                for (int slot = 0; slot < PresetTable::numPresets; ++slot)
                    if (std::memcmp (bench->getLibrary().getHardwarePresets()[slot].bytes, table[slot].bytes,
                                     PRESET::size - 1)
                        != 0)
                        return false;
                return true;
            });

        if (! same)
            return fail (pedal + " did not keep the presets it was sent");

        std::cout << "The ten presets of " << pedal << " are restored from " << folder << std::endl;
        return 0;
    }

    /** Prints the update's progress: a bar on a terminal, each new status otherwise. */
    struct ProgressPrinter : ThreadWithProgress::Listener
    {
        void setStatusMessage (const juce::String& s) override
        {
            // Keeps only the first line of a status.
            status = s.upToFirstOccurrenceOf ("\n", false, false);

            // Off a terminal, each new status is printed once on its own line, and a status equal
            // to the last one printed is skipped.
            if (! terminal && status.isNotEmpty() && status != printed)
                std::cout << (printed = status) << std::endl;
        }

        void setProgress (double p) override
        {
            if (! terminal || status.isEmpty())
                return;

            const int width = 40;
            // A negative progress is shown as an empty bar with a blank percentage. For example, p
            // = 0.5 gives 20 '#' and 20 '.' followed by " 50%".
            const int filled = p < 0.0 ? 0 : juce::roundToInt (p * width);
            // The leading \r redraws the same line each time. The status is padded to 24
            // characters so that a shorter status covers a longer one drawn before it.
            std::cout << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.')
                      << "] "
                      // clang-format off
                      << (p < 0.0 ? juce::String ("   ") : juce::String (juce::roundToInt (p * 100.0)).paddedLeft (' ', 3) + "%")
                      << "  " << status.paddedRight (' ', 24) << std::flush;
            // clang-format on
        }

        void threadComplete (bool) override
        {
            // Blanks 80 columns of the bar line, then leaves the final status on a line of its
            // own.
            if (terminal)
                std::cout << "\r" << std::string (80, ' ') << "\r" << status << std::endl;
            done = true;
        }

        // Decided once, when the printer is made: whether stdout is a terminal chooses between the
        // bar and plain lines.
        const bool terminal = isatty (STDOUT_FILENO) != 0;
        juce::String status, printed;
        // Atomic because the waiting loop in firmware reads it while the update reports through
        // this listener.
        std::atomic<bool> done { false };
    };

    int firmware (juce::String pedal, const juce::String& file)
    {
        // With no FILE, updateFile stays a default File, and load is given an empty path beside
        // the payload the plug-in carries.
        const auto updateFile = file.isNotEmpty() ? juce::File::getCurrentWorkingDirectory().getChildFile (file)
                                                  : juce::File();

        if (file.isNotEmpty() && ! updateFile.existsAsFile())
            return fail ("there is no firmware file " + updateFile.getFullPathName());

        Workbench bench;
        // "bootloader", in any case, targets the pedal already in bootloader mode instead of a
        // named pedal, and only checks that such a pedal exists.
        const bool toBootloader = pedal.equalsIgnoreCase ("bootloader");

        if (toBootloader)
        {
            if (onMessageThread ([&] { return bench->getBootDeviceManager().getDevices().isEmpty(); }))
                return fail ("no pedal is in bootloader mode");
        }
        else if (const auto error = bench.take (pedal, true); error.isNotEmpty())
        {
            return fail (error);
        }

        // Read and checked once, before the pedal is touched: these messages are the ones sent.
        const auto source = file.isNotEmpty()
                              ? updateFile.getFullPathName()
                              : "the plug-in's firmware " + Version (FirmwareImage::getFirmwareVersion()).toString();
        // Loaded and checked once, before the pedal is touched. The checked result is what gets
        // sent.
        auto checked = FirmwareUpdateTask::load (file.isNotEmpty() ? updateFile.getFullPathName() : juce::String(),
                                                 FirmwareImage::getPayload());

        if (! checked.wasOk())
            return fail (checked.failure.replace ("\n", " "));

        std::cout << "Updating " << (toBootloader ? juce::String ("the pedal in bootloader mode") : pedal) << " with "
                  << source << " (firmware " << Version (checked.version).toString() << ")" << std::endl;

        if (! toBootloader)
        {
            // The device is not null here, because take succeeded for this pedal.
            const auto running = onMessageThread ([&] { return bench->getDevice()->getFirmwareVersion(); });

            // A downgrade is only warned of, not refused.
            if (running > checked.version)
                std::cout << "Warning: " << pedal << " runs firmware " << Version (running).toString()
                          << ", newer than this one: it is downgraded as asked" << std::endl;
        }

        ProgressPrinter printer;
        const auto update = onMessageThread (
            [&]
            {
                // checked is moved into the update, so it is not used after this line.
                auto started = bench->getMaintenance().startFirmwareUpdate (std::move (checked), source, &printer);
                // Held in a shared_ptr so that it can leave the lambda and its controller can
                // later be reset on the message thread.
                return std::make_shared<PedalMaintenance::FirmwareUpdate> (std::move (started));
            });

        // A null controller means the update never started, and error holds the reason.
        if (update->controller == nullptr)
            return fail (update->error);

        if (update->backupFolder != juce::File())
            std::cout << "Presets backed up in " << update->backupFolder.getFullPathName() << std::endl;

        // The wait for the bootloader lasts up to a minute; each message takes 10 ms.
        while (! printer.done)
            juce::Thread::sleep (50);

        const auto result = update->controller->getOutcome();
        // The controller is destroyed on the message thread.
        onMessageThread ([&] { update->controller.reset(); });

        if (result != TaskOutcome::complete)
            return fail ("the update did not finish (" + printer.status + ")");

        // A pedal in bootloader mode has no name to wait for, so success is reported as soon as
        // the update completes.
        if (toBootloader)
            return 0;

        // A nonzero firmware version is taken as the pedal having come back as a pedal after the
        // update. The tool waits up to comeBackTimeoutMs for it.
        if (! waitUntil (
                [&]
                {
                    auto* d = bench->getDevice();
                    return d != nullptr && d->getFirmwareVersion() != 0;
                },
                comeBackTimeoutMs))
            return fail ("the update was sent, but " + pedal + " has not come back as a pedal");

        std::cout << pedal << " runs firmware "
                  << Version (onMessageThread ([&] { return bench->getDevice()->getFirmwareVersion(); })).toString()
                  << std::endl;
        return 0;
    }

    int checkUpdates (juce::String pedal, juce::String server)
    {
        Workbench bench;
        // Stays 0 when no PEDAL is given, and getResult is asked with that 0.
        unsigned firmwareVersion = 0;

        if (pedal.isNotEmpty())
        {
            if (const auto error = bench.take (pedal, false); error.isNotEmpty())
                return fail (error);

            firmwareVersion = (unsigned) onMessageThread ([&] { return bench->getDevice()->getFirmwareVersion(); });
        }

        // Without --server, the processor's online updater supplies the server.
        if (server.isEmpty())
            server = onMessageThread ([&] { return bench->getOnlineUpdater().getUpdateServer(); });

        auto query = onMessageThread (
            [&]
            {
                // Made and launched on the message thread, while this thread blocks in
                // waitForThreadToExit.
                auto q = std::make_shared<UpdateCheckTask> (server);
                q->launchThread();
                return q;
            });

        // The check has deadlines of its own; this one only keeps a stuck check from holding the tool.
        if (! query->waitForThreadToExit (60000))
        {
            // Released on the message thread, as are the other objects here.
            onMessageThread ([&] { query.reset(); });
            return fail ("no answer from the update server " + server + " within a minute");
        }

        const auto result = onMessageThread ([&] { return query->getResult (firmwareVersion); });
        onMessageThread ([&] { query.reset(); });

        // Values from the server pass through printable before they reach the terminal.
        const auto url = [&result] (const char* key) { return printable (result.properties.getValue (key)); };

        switch (result.code)
        {
            case UpdateOffer::upToDate:
                std::cout << "Up to date: plug-in " << THORNVALE_VERSION_STRING
                          << (pedal.isNotEmpty() ? ", " + pedal + " firmware " + Version (firmwareVersion).toString()
                                                 : juce::String())
                          << std::endl;
                return 0;
            case UpdateOffer::firmwareUpdateRequired:
                std::cout << pedal
                          << " needs the firmware this plug-in carries: " << Version (result.version).toString()
                          << " (it runs " << Version (firmwareVersion).toString() << "): thornvale_pedal firmware "
                          << pedal << std::endl;
                return 0;
            case UpdateOffer::firmwareUpdateAvailable:
                std::cout << "Firmware " << Version (result.version).toString() << " is available for " << pedal << ": "
                          << url ("firmwareURL") << std::endl;
                return 0;
            case UpdateOffer::pluginUpdateAvailable:
                std::cout << "Plug-in " << Version (result.version).toString() << " is available (this is "
                          << THORNVALE_VERSION_STRING << "): " << url ("pluginInfoURL") << std::endl;
                return 0;
            // Any other code is reported as no answer, with exit code 1.
            default:
                return fail ("no answer from the update server " + server);
        }
    }

    int runCommand (ToolCommandLine& commandLine)
    {
        // Names may be separated by commas or spaces, as in TVL-5EED,TVL-0A0B.
        const auto simulated = juce::StringArray::fromTokens (commandLine.takeValue ("--simulated", {}), ", ", {});
        const auto server = commandLine.takeValue ("--server", {});

        // A name is accepted only if extractDeviceName returns it unchanged.
        for (auto& name : simulated)
            if (UsbDevice::extractDeviceName (name) != name)
                commandLine.fail ("--simulated takes pedal names like TVL-5EED, not " + name.quoted());

        // At most three positionals: the command and up to two arguments.
        auto arguments = commandLine.takePositionals (3);

        if (arguments.isEmpty())
            commandLine.fail ("a command is missing: list, backup, restore, firmware or check-updates");

        const auto command = arguments[0];
        // Counts the arguments after the command. For example, "backup" with none gives "backup
        // takes 1 to 2 arguments", and "list" with one gives "list takes 0 arguments".
        const auto expect = [&] (int minimum, int maximum)
        {
            if (arguments.size() - 1 < minimum || arguments.size() - 1 > maximum)
                commandLine.fail (command + " takes "
                                  + (minimum == maximum ? juce::String (minimum)
                                                        : juce::String (minimum) + " to " + juce::String (maximum))
                                  + " argument" + (maximum == 1 ? "" : "s"));
        };

        // The lambdas copy arguments. A missing optional argument reads as an empty string,
        // because StringArray's [] gives an empty string past its end, and the commands treat that
        // empty string as "not given".
        std::function<int()> job;

        // clang-format off
        if (command == "list")            { expect (0, 0); job = [] { return list(); }; }
        else if (command == "backup")     { expect (1, 2); job = [arguments] { return backup (arguments[1], arguments[2]); }; }
        else if (command == "restore")    { expect (2, 2); job = [arguments] { return restore (arguments[1], arguments[2]); }; }
        else if (command == "firmware")   { expect (1, 2); job = [arguments] { return firmware (arguments[1], arguments[2]); }; }
        else if (command == "check-updates") { expect (0, 1); job = [arguments, server] { return checkUpdates (arguments[1], server); }; }
        else commandLine.fail ("no command " + command.quoted() + ": the commands are list, backup, restore, firmware, check-updates");
        // clang-format on

        juce::ScopedJuceInitialiser_GUI juce;

        // Added after JUCE is initialised and before the job makes its Workbench, so the first
        // scan finds them.
        for (auto& name : simulated)
            Platform::getInstance().getSimulatedPedals().addPedal (name);

        const auto result = ToolJob::run ("Pedal tool", job);
        Platform::getInstance().getSimulatedPedals().removeAllPedals();   // their threads end with JUCE, not after it
        return result;
    }
}

int main (int argc, char** argv)
{
    ToolCommandLine::Help help;
    help.summary = "Speaks to Thornvale pedals through the plug-in's own classes: lists them, backs up and restores\n"
                   "their ten presets, updates their firmware (after a backup of their presets). Do not run it while\n"
                   "a DAW uses the pedal: it takes the pedal for itself.";
    help.usage = { "[--simulated NAMES] list", "[--simulated NAMES] backup PEDAL [FOLDER]",
                   "[--simulated NAMES] restore PEDAL FOLDER",
                   "[--simulated NAMES] firmware PEDAL|bootloader [FILE.syx]",
                   "[--simulated NAMES] [--server URL] check-updates [PEDAL]" };
    help.details = "Commands:\n"
                   "  list               the pedals (with their firmware) and the pedals in bootloader mode\n"
                   "  backup             the pedal's ten presets as .mfp files in a new folder \"PEDAL DATE TIME\",\n"
                   "                     inside FOLDER or the plug-in's Backups folder beside the user presets\n"
                   "  restore            writes the ten presets of a backup folder into the pedal and reads them back\n"
                   "  firmware           backs the presets up, then updates the pedal with FILE.syx or the plug-in's\n"
                   "                     own firmware; \"bootloader\" updates a pedal already in bootloader mode\n"
                   "  check-updates      asks the update server what it offers for this plug-in and the pedal\n"
                   "\n"
                   "Options:\n"
                   "  --simulated NAMES  simulated pedals to add, e.g. TVL-5EED,TVL-0A0B (as the plug-in's\n"
                   "                     \"simulatedPedals\" setting does)\n"
                   "  --server URL       the update server (default: the plug-in's \"updateServer\" setting)\n"
                   "\n"
                   "Exit codes: 0 done, 1 failed (the reason on stderr), 2 the command line was refused.";
    help.examples = { "list", "--simulated TVL-5EED backup TVL-5EED",
                      "restore TVL-5EED \"Backups/TVL-5EED 2026-12-12 14-03-07\"", "firmware TVL-5EED firmware.syx",
                      "check-updates TVL-5EED" };

    // ToolCommandLine::run prints the help and refuses bad command lines, which the help text
    // gives exit code 2.
    return ToolCommandLine::run (argc, argv, help, runCommand);
}
