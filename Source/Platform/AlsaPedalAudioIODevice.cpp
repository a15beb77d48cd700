/*
 * Runs a pedal's USB audio through ALSA's own API: open() reserves the card, opens capture and
 * playback without blocking, gives both one sample format, rate and period, and links them when it
 * can. start() launches the device thread, whose run() loop brings both streams up in a known
 * phase, reads one period, converts it to float channels, calls the callback, converts the result
 * back and writes it. The handles, format, rate and periodFrames that open() sets are read by the
 * thread without locks, so open() must finish before start(), and close() stops the thread before
 * it touches them. An xrun sends the loop back through startStreams(); any other device failure
 * records Failure::gone and ends the thread.
 */
#include "AlsaPedalAudioIODevice.h"

#if JUCE_LINUX || JUCE_BSD

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

namespace
{
    // Tried in this order. Capture takes the first format the device accepts, and playback is then
    // held to that same one (see configure).
    constexpr snd_pcm_format_t formats[] = { SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S16_LE };
    // waitFor polls in slices of this length so that the thread sees its exit flag often; with
    // stallTimeoutMs at 1000 that is 20 slices before a stall counts.
    constexpr int waitSliceMs = 50;

    juce::String alsaError (int error)
    {
        return juce::String (snd_strerror (error));
    }

    uint64_t monotonicNowNs() noexcept
    {
        timespec now {};
        clock_gettime (CLOCK_MONOTONIC, &now);
        // Seconds and nanoseconds folded into one unsigned count, e.g. 2 s and 5 ns give
        // 2000000005.
        return (uint64_t) now.tv_sec * 1000000000u + (uint64_t) now.tv_nsec;
    }

    bool thisThreadIsRealtime() noexcept
    {
        int policy = 0;
        sched_param param {};
        // A failed query counts as not realtime; only the FIFO and round-robin policies count as
        // realtime.
        return pthread_getschedparam (pthread_self(), &policy, &param) == 0
            && (policy == SCHED_FIFO || policy == SCHED_RR);
    }

    template <typename Word>
    void storeLittleEndian (Word word, char* destination) noexcept
    {
        // Put into the device's little-endian order on any host; memcpy writes to a destination
        // that may not be aligned.
        word = juce::ByteOrder::swapIfBigEndian (word);
        std::memcpy (destination, &word, sizeof (Word));
    }

    juce::String describeRates (const juce::Array<double>& rates)
    {
        juce::StringArray texts;

        // Rounded to whole hertz, e.g. 44100.0 and 48000.0 give "44100 Hz, 48000 Hz".
        for (auto r : rates)
            texts.add (juce::String (juce::roundToInt (r)) + " Hz");

        return texts.joinIntoString (", ");
    }
}

AlsaPedalAudioIODevice::AlsaPedalAudioIODevice (const juce::String& pedalName, const juce::String& id,
                                                const juce::String& deviceTypeName)
    : juce::AudioIODevice (pedalName, deviceTypeName),
      juce::Thread ("Thornvale pedal audio"),
      pcmId (id)
{
}

AlsaPedalAudioIODevice::~AlsaPedalAudioIODevice()
{
    close();
}

// clang-format off
juce::StringArray AlsaPedalAudioIODevice::getOutputChannelNames()   { return { "Out 1", "Out 2" }; }
juce::StringArray AlsaPedalAudioIODevice::getInputChannelNames()    { return { "In 1", "In 2" }; }
// clang-format on

juce::BigInteger AlsaPedalAudioIODevice::getActiveOutputChannels() const
{
    juce::BigInteger channels;

    // Both channels or none: they count as active only while the handles are open.
    if (playback != nullptr)
        channels.setRange (0, numChannels, true);

    return channels;
}

juce::BigInteger AlsaPedalAudioIODevice::getActiveInputChannels() const
{
    // Both directions open and close together, so the inputs match the outputs.
    return getActiveOutputChannels();
}

juce::Array<double> AlsaPedalAudioIODevice::getAvailableSampleRates()
{
    // The rates both directions take. Asked of an open device, the open handles answer.
    juce::Array<double> rates;
    snd_pcm_t* pcms[2] = { capture, playback };
    // open() leaves both handles open or neither, so capture alone tells whether the device is
    // open.
    const bool wasOpen = capture != nullptr;

    if (! wasOpen)
    {
        // Cleared so that the cleanup below closes only the handles that actually opened.
        pcms[0] = pcms[1] = nullptr;

        if (snd_pcm_open (&pcms[0], pcmId.toRawUTF8(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0
            || snd_pcm_open (&pcms[1], pcmId.toRawUTF8(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        {
            for (auto* p : pcms)
                if (p != nullptr)
                    snd_pcm_close (p);

            return rates;
        }
    }

    // Only these six rates are tested, and each only on fresh full parameter sets, so nothing is
    // applied to the device; a rate is listed when both directions accept it.
    for (double r : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        bool both = true;

        for (auto* p : pcms)
        {
            snd_pcm_hw_params_t* hw = nullptr;
            snd_pcm_hw_params_alloca (&hw);
            both = both && snd_pcm_hw_params_any (p, hw) >= 0
                && snd_pcm_hw_params_test_rate (p, hw, (unsigned int) r, 0) == 0;
        }

        if (both)
            rates.add (r);
    }

    if (! wasOpen)
        for (auto* p : pcms)
            snd_pcm_close (p);

    return rates;
}

juce::Array<int> AlsaPedalAudioIODevice::getAvailableBufferSizes()
{
    // A fixed list that is not asked of the device; configure() checks the size actually
    // requested.
    return { 64, 128, 256, 512, 1024, 2048 };
}

//==============================================================================
int AlsaPedalAudioIODevice::cardIndex() const
{
    // For "hw:CARD=TVL1A2B,DEV=0" this gives "TVL1A2B", which ALSA maps to a card number; an id
    // without "CARD=" gives an empty name and -1.
    const auto card = pcmId.fromFirstOccurrenceOf ("CARD=", false, false).upToFirstOccurrenceOf (",", false, false);
    return card.isNotEmpty() ? snd_card_get_index (card.toRawUTF8()) : -1;
}

juce::String AlsaPedalAudioIODevice::describeHolder() const
{
    // A busy card's owner is in /proc: /proc/asound/card<N>/pcm<D><p|c>/sub0/status, "owner_pid".
    if (reservation.getHolder().isNotEmpty())
        return reservation.getHolder();

    // Without a holder known to the reservation, the status files of the card's device 0 are read
    // for substream 0, playback first and then capture.
    const int index = cardIndex();

    if (index < 0)
        return {};

    for (auto* direction : { "p", "c" })
    {
        const juce::File status ("/proc/asound/card" + juce::String (index) + "/pcm0" + direction + "/sub0/status");
        juce::StringArray lines;
        // At most 4096 characters are read.
        lines.addLines (status.loadFileAsString().substring (0, 4096));

        for (auto& line : lines)
        {
            if (line.startsWith ("owner_pid"))
            {
                const auto pid = line.fromFirstOccurrenceOf (":", false, false).trim();
                // For a line "owner_pid : 1234" this reads /proc/1234/comm, capped at 64
                // characters, and falls back to "process 1234" when that is empty.
                const auto program = juce::File ("/proc/" + pid + "/comm").loadFileAsString().substring (0, 64).trim();
                return program.isNotEmpty() ? program + " (process " + pid + ")" : "process " + pid;
            }
        }
    }

    return {};
}

// Returns an empty string on success and a phrase naming the direction's problem otherwise; rate
// and periodFrames are set only on success.
juce::String AlsaPedalAudioIODevice::configure (snd_pcm_t* pcm, bool isCapture, unsigned int wantedRate,
                                                long wantedPeriod)
{
    const juce::String direction (isCapture ? "input" : "output");
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca (&hw);

    if (int err = snd_pcm_hw_params_any (pcm, hw); err < 0)
        return "its " + direction + " gives no parameters: " + alsaError (err);

    if (snd_pcm_hw_params_set_access (pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
        return "its " + direction + " does not take interleaved reads and writes";

    bool formatSet = false;

    for (auto f : formats)
    {
        // Playback is tried only with the format capture chose. This relies on open() configuring
        // capture first.
        if (! isCapture && f != (snd_pcm_format_t) format)
            continue;   // both directions in one format

        if (snd_pcm_hw_params_set_format (pcm, hw, f) == 0)
        {
            format = (int) f;
            formatSet = true;
            break;
        }
    }

    if (! formatSet)
        return "its " + direction + " takes none of the sample formats float, 32-bit or 16-bit";

    if (snd_pcm_hw_params_set_channels (pcm, hw, numChannels) < 0)
        return "its " + direction + " does not have " + juce::String (numChannels) + " channels";

    // Returns empty without setting rate, which open() zeroed, so open's rate check catches the
    // mismatch and words the message with the rates the device does take.
    if (snd_pcm_hw_params_test_rate (pcm, hw, wantedRate, 0) != 0)
        return {};   // the caller words this one

    // Resampling is turned off, so a rate that is accepted is the hardware's own.
    snd_pcm_hw_params_set_rate_resample (pcm, hw, 0);

    if (int err = snd_pcm_hw_params_set_rate (pcm, hw, wantedRate, 0); err < 0)
        return "its " + direction + " refused " + juce::String (wantedRate) + " Hz: " + alsaError (err);

    if (snd_pcm_hw_params_set_period_size (pcm, hw, (snd_pcm_uframes_t) wantedPeriod, 0) < 0)
        return "its " + direction + " does not take blocks of " + juce::String (wantedPeriod) + " samples";

    // E.g. a period of 256 asks for 4 × 256 = 1024 frames; the nearest size the device has may
    // differ, and that is checked below.
    snd_pcm_uframes_t buffer = (snd_pcm_uframes_t) (bufferPeriods * wantedPeriod);

    if (snd_pcm_hw_params_set_buffer_size_near (pcm, hw, &buffer) < 0)
        return "its " + direction + " has no buffer of " + juce::String (bufferPeriods) + " blocks";

    if (int err = snd_pcm_hw_params (pcm, hw); err < 0)
        return "its " + direction + " refused the setup: " + alsaError (err);

    // What the device really runs at.
    unsigned int gotRate = 0;
    snd_pcm_uframes_t gotPeriod = 0, gotBuffer = 0;
    snd_pcm_hw_params_get_rate (hw, &gotRate, nullptr);
    snd_pcm_hw_params_get_period_size (hw, &gotPeriod, nullptr);
    snd_pcm_hw_params_get_buffer_size (hw, &gotBuffer);

    // The rate and the period must be exactly the ones asked for, and the buffer must hold the
    // pre-roll plus one period, e.g. at least 768 frames for a period of 256.
    if (gotRate != wantedRate || (long) gotPeriod != wantedPeriod
        || gotBuffer < (snd_pcm_uframes_t) ((prerollPeriods + 1) * wantedPeriod))
        return "its " + direction + " runs at " + juce::String (gotRate) + " Hz, blocks of "
             + juce::String ((int) gotPeriod) + ", a buffer of " + juce::String ((int) gotBuffer) + " instead of "
             + juce::String (wantedRate) + " Hz, blocks of " + juce::String (wantedPeriod);

    // Both directions write these; the exact-match check above keeps their values equal.
    rate = gotRate;
    periodFrames = gotPeriod;

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca (&sw);
    snd_pcm_uframes_t boundary = 0;

    // A wait wakes once a full period is ready. The start threshold at the boundary means the
    // pre-roll writes never start playback, because startStreams starts it explicitly. The device
    // stops only when the whole buffer has run dry or filled. Monotonic timestamps feed
    // captureTimeOfLastFrame().
    if (snd_pcm_sw_params_current (pcm, sw) < 0 || snd_pcm_sw_params_get_boundary (sw, &boundary) < 0
        || snd_pcm_sw_params_set_avail_min (pcm, sw, gotPeriod) < 0
        || snd_pcm_sw_params_set_start_threshold (pcm, sw, boundary) < 0   // started by us, never by a write
        || snd_pcm_sw_params_set_stop_threshold (pcm, sw, gotBuffer) < 0
        || snd_pcm_sw_params_set_tstamp_mode (pcm, sw, SND_PCM_TSTAMP_ENABLE) < 0
        || snd_pcm_sw_params_set_tstamp_type (pcm, sw, SND_PCM_TSTAMP_TYPE_MONOTONIC) < 0
        || snd_pcm_sw_params (pcm, sw) < 0)
        return "its " + direction + " refused the software parameters";

    return {};
}

juce::String AlsaPedalAudioIODevice::open (const juce::BigInteger&, const juce::BigInteger&, double sampleRate,
                                           int bufferSizeSamples)
{
    // Everything from an earlier open is cleared. rate is zeroed for the rate check below, and
    // format is zeroed so that capture chooses it afresh.
    close();
    failure = Failure::none;
    lastError = {};
    format = 0;
    rate = 0;
    periodFrames = 0;
    const auto wantedRate = (unsigned int) juce::roundToInt (sampleRate);
    // A size of zero or less falls back to the default of 256.
    const long wantedPeriod = bufferSizeSamples > 0 ? bufferSizeSamples : getDefaultBufferSize();

    // Closes whatever opened so far and records why, so a failed open leaves isOpen() false and
    // getLastError() filled.
    auto refuse = [this] (Failure reason, const juce::String& text)
    {
        close();
        failure = reason;
        lastError = text;
        return text;
    };

    // A card of the system's: the desktop's sound server is asked to let go of it first.
    const int card = cardIndex();

    // Only an id that names a card is reserved; close() releases it.
    if (card >= 0)
        reservation.acquire (card, getName());

    for (auto [pcm, stream] :
         { std::pair { &capture, SND_PCM_STREAM_CAPTURE }, std::pair { &playback, SND_PCM_STREAM_PLAYBACK } })
    {
        // Non-blocking: reads and writes return -EAGAIN instead of waiting, and transfer() then
        // waits in slices that check the exit flag.
        if (int err = snd_pcm_open (pcm, pcmId.toRawUTF8(), stream, SND_PCM_NONBLOCK); err < 0)
        {
            *pcm = nullptr;

            // Only EBUSY counts as busy and names the holder; every other open error counts as
            // gone.
            if (err == -EBUSY)
            {
                const auto holder = describeHolder();
                return refuse (Failure::busy, getName() + " is in use by another program"
                                                  + (holder.isNotEmpty() ? " (" + holder + ")" : juce::String())
                                                  + ": close it or let the desktop's sound server release the device");
            }

            return refuse (Failure::gone, getName() + " (" + pcmId + ") could not be opened: " + alsaError (err));
        }
    }

    // Capture goes first, because its choice of format binds playback.
    for (auto [pcm, isCapture] : { std::pair { capture, true }, std::pair { playback, false } })
    {
        auto problem = configure (pcm, isCapture, wantedRate, wantedPeriod);

        // E.g. 44100 Hz asked of a device that runs only at 48000 Hz: configure() returns empty,
        // rate stays 0, and the message reads "it does not run at 44100 Hz (it runs at 48000 Hz)".
        if (problem.isEmpty() && rate != wantedRate)
        {
            const auto rates = getAvailableSampleRates();
            problem = "it does not run at " + juce::String (wantedRate) + " Hz"
                    + (rates.isEmpty() ? juce::String() : " (it runs at " + describeRates (rates) + ")")
                    + ": set the session's sample rate to one of its rates";
        }

        if (problem.isNotEmpty())
            return refuse (Failure::refused, getName() + ": " + problem);
    }

    // Linked, one start of capture starts both directions in the same frame; if linking fails,
    // startStreams prepares and starts each stream separately.
    linked = snd_pcm_link (capture, playback) == 0;
    // Bytes come from the physical width and the bit depth from the significant bits, e.g. S32_LE
    // gives 4 bytes and 32 bits.
    bytesPerSample = snd_pcm_format_physical_width ((snd_pcm_format_t) format) / 8;
    bitDepth = snd_pcm_format_width ((snd_pcm_format_t) format);
    // One interleaved period, e.g. 256 frames × 2 channels × 4 bytes = 2048 bytes; zeroed.
    interleavedIn.calloc ((size_t) (periodFrames * numChannels * (unsigned long) bytesPerSample));
    interleavedOut.calloc ((size_t) (periodFrames * numChannels * (unsigned long) bytesPerSample));
    inputs.setSize (numChannels, (int) periodFrames);
    outputs.setSize (numChannels, (int) periodFrames);
    return {};
}

void AlsaPedalAudioIODevice::close()
{
    // The thread is stopped first, so nothing still reads or writes the handles closed below.
    stop();

    // A link exists only while capture is open, so the unlink goes through capture before either
    // handle is closed.
    if (linked && capture != nullptr)
        snd_pcm_unlink (capture);

    linked = false;

    for (auto** pcm : { &capture, &playback })
    {
        if (*pcm != nullptr)
            snd_pcm_close (*pcm);

        *pcm = nullptr;
    }

    reservation.release();
}

void AlsaPedalAudioIODevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (! isOpen() || newCallback == nullptr)
        return;

    // The same callback already running is left alone. Otherwise the old callback gets
    // audioDeviceStopped before the new one gets audioDeviceAboutToStart.
    if (callback.load() == newCallback && isThreadRunning())
        return;

    stop();
    failure = Failure::none;
    newCallback->audioDeviceAboutToStart (this);
    callback = newCallback;

    juce::Thread::RealtimeOptions options;
    options.priority = 8;

    // Falls back to the ordinary highest priority; run() then finds the thread is not realtime and
    // tells the callback.
    if (! startRealtimeThread (options))
        startThread (juce::Thread::Priority::highest);
}

void AlsaPedalAudioIODevice::stop()
{
    // 2000 ms: longer than a full stall in waitFor, which ends within one 50 ms slice of an exit
    // request anyway.
    stopThread (stallTimeoutMs + 1000);   // the thread looks at its exit flag every 50 ms

    // exchange() means a second stop() finds nullptr, so each callback hears audioDeviceStopped
    // once.
    if (auto* old = callback.exchange (nullptr))
        old->audioDeviceStopped();
}

//==============================================================================
// Device thread.
void AlsaPedalAudioIODevice::fail (Failure reason) noexcept
{
    // Whatever the reason, the callback is told with the gone text.
    failure = reason;

    if (auto* c = callback.load())
        c->audioDeviceError (goneText);
}

bool AlsaPedalAudioIODevice::waitFor (snd_pcm_t* pcm) noexcept
{
    // Gives up after stallTimeoutMs of slices in which the device never became ready; an exit
    // request also ends it early, returning false.
    for (int waited = 0; waited < stallTimeoutMs && ! threadShouldExit(); waited += waitSliceMs)
    {
        const int result = snd_pcm_wait (pcm, waitSliceMs);

        if (result != 0)
            return true;   // ready, or an error the next read or write reports
    }

    return false;
}

bool AlsaPedalAudioIODevice::transfer (snd_pcm_t* pcm, char* data, long frames, bool keepData) noexcept
{
    // Reads or writes until all frames have moved, waiting for the device as it needs; input that
    // is not kept goes through the buffer a period at a time.
    const bool reading = pcm == capture;

    while (frames > 0)
    {
        // Input that is not kept is read at most a period at a time, so the one-period buffer is
        // reused without being overrun.
        const auto chunk = (snd_pcm_uframes_t) (keepData ? frames : juce::jmin (frames, (long) periodFrames));
        const auto n = reading ? snd_pcm_readi (pcm, data, chunk) : snd_pcm_writei (pcm, data, chunk);

        if (n == -EAGAIN)
        {
            if (! waitFor (pcm))
                return false;

            continue;
        }

        if (n < 0)
            return false;

        // framesRead counts every input frame since the last start, dropped ones included, and so
        // matches the frame count of an external timestamp source.
        frames -= n;

        if (reading)
            framesRead += n;

        if (keepData)
            data += n * numChannels * bytesPerSample;
    }

    return true;
}

bool AlsaPedalAudioIODevice::startStreams() noexcept
{
    // Stale frames and states are discarded before both streams are prepared again.
    snd_pcm_drop (playback);
    snd_pcm_drop (capture);

    framesRead = 0;

    // Preparing the playback of a linked pair may prepare capture too; the check below prepares
    // capture only if it is not already prepared.
    if (snd_pcm_prepare (playback) < 0 || (! linked && snd_pcm_prepare (capture) < 0))
        return false;

    if (linked && snd_pcm_state (capture) != SND_PCM_STATE_PREPARED && snd_pcm_prepare (capture) < 0)
        return false;

    // The output's pre-roll: the round trip's known part.
    std::fill_n (interleavedOut.get(), periodFrames * numChannels * (unsigned long) bytesPerSample, (char) 0);

    // Two periods of silence are queued before the start. The start threshold keeps these writes
    // from starting playback.
    for (int i = 0; i < prerollPeriods; ++i)
        if (! transfer (playback, interleavedOut.get(), (long) periodFrames, true))
            return false;

    if (linked)
    {
        if (snd_pcm_start (capture) < 0)
            return false;
    }
    else if (snd_pcm_start (playback) < 0 || snd_pcm_start (capture) < 0)
    {
        return false;
    }

    // Read back the phase both directions really started in: the output's queued frames plus
    // the input's captured ones stay constant while both run, and are the pre-roll when both
    // started in the same frame. Both are read between two equal readings of the input, so
    // that no frame moved in between.
    snd_pcm_sframes_t captured = 0, queued = 0, capturedAgain = -1;

    // At least one pass, since the initial values differ; up to 8 tries until two readings of the
    // capture delay match, after which the last values are used.
    for (int attempt = 0; attempt < 8 && captured != capturedAgain; ++attempt)
    {
        if (snd_pcm_delay (capture, &captured) < 0 || snd_pcm_delay (playback, &queued) < 0
            || snd_pcm_delay (capture, &capturedAgain) < 0)
            return false;
    }

    // With a period of 256 the pre-roll is 512 frames. If capture has 10 frames and playback holds
    // 512, the correction is 10 input frames to drop; with 0 and 500 it is -12, so 12 frames of
    // silence are added.
    const long correction = (long) (captured + queued) - prerollPeriods * (long) periodFrames;
    lastStartCorrection = (int) correction;

    if (correction > 0 && ! transfer (capture, interleavedIn.get(), correction, false))
        return false;

    if (correction < 0)
    {
        std::fill_n (interleavedOut.get(), periodFrames * numChannels * (unsigned long) bytesPerSample, (char) 0);

        // Silence goes out at most one period per write, because the buffer holds only one period.
        for (long left = -correction; left > 0; left -= (long) periodFrames)
            if (! transfer (playback, interleavedOut.get(), juce::jmin (left, (long) periodFrames), true))
                return false;
    }

    ++starts;
    return true;
}

uint64_t AlsaPedalAudioIODevice::captureTimeOfLastFrame() noexcept
{
    // The time the device's pointer reached where it is, less the frames it had captured beyond
    // the block just read.
    juce::int64 reached = 0;
    uint64_t at = 0;

    // An external source counts frames from the last start, as framesRead does. E.g. at 48000 Hz,
    // with the source at frame 1048 and 1024 frames read, the source's time is moved back by 24
    // frames, or 500000 ns.
    if (timestampSource != nullptr && timestampSource (reached, at))
    {
        deviceTimestamps = true;
        return at - (uint64_t) ((double) (reached - framesRead) * 1.0e9 / (double) rate);
    }

    snd_pcm_uframes_t avail = 0;
    snd_htimestamp_t stamp {};

    // A zero timestamp counts as none. The frames still available were captured after the block
    // just read, so their duration is subtracted.
    if (snd_pcm_htimestamp (capture, &avail, &stamp) == 0 && (stamp.tv_sec != 0 || stamp.tv_nsec != 0))
    {
        deviceTimestamps = true;
        at = (uint64_t) stamp.tv_sec * 1000000000u + (uint64_t) stamp.tv_nsec;
        return at - (uint64_t) ((double) avail * 1.0e9 / (double) rate);
    }

    deviceTimestamps = false;
    // Without device time, the wake-up time is used instead.
    return monotonicNowNs();
}

bool AlsaPedalAudioIODevice::recoverFromXrun (snd_pcm_t* pcm) noexcept
{
    // After a failed read or write: an xrun is recovered by a fresh start (true); a device that
    // failed otherwise is gone, and a thread asked to exit just ends (false).
    if (threadShouldExit())
        return false;

    const auto state = snd_pcm_state (pcm);

    // Only an xrun or a suspend counts as recoverable; any other state means the device is gone.
    if (state != SND_PCM_STATE_XRUN && state != SND_PCM_STATE_SUSPENDED)
    {
        fail (Failure::gone);
        return false;
    }

    ++xruns;

    if (auto* c = callback.load())
        c->audioDeviceError (xrunText);

    return true;
}

void AlsaPedalAudioIODevice::run()
{
    // Checked once each time the thread starts.
    realtime = thisThreadIsRealtime();

    if (! realtime.load())
        if (auto* c = callback.load())
            c->audioDeviceError (notRealtimeText);

    bool needsStart = true;

    while (! threadShouldExit())
    {
        if (needsStart)
        {
            // A failed start ends the thread; it is reported as gone unless stop() asked it to
            // exit.
            if (! startStreams())
            {
                if (! threadShouldExit())
                    fail (Failure::gone);

                break;
            }

            needsStart = false;
        }

        if (! transfer (capture, interleavedIn.get(), (long) periodFrames, true))
        {
            if (! recoverFromXrun (capture))
                break;

            needsStart = true;
            continue;
        }

        // Taken right after the read, before the conversion work.
        const auto capturedAt = captureTimeOfLastFrame();
        const int frames = (int) periodFrames;

        // Interleaved device samples to the callback's channels and back.
        juce::AudioIODeviceCallbackContext context;
        context.hostTimeNs = &capturedAt;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* dest = inputs.getWritePointer (ch);

            for (int i = 0; i < frames; ++i)
            {
                const auto* sample = interleavedIn.get() + (i * numChannels + ch) * bytesPerSample;

                // Float samples are copied as they are. S32 is divided by 2^31 and S16 by 2^15,
                // e.g. 0x40000000 gives 0.5.
                if (format == SND_PCM_FORMAT_FLOAT_LE)
                    std::memcpy (dest + i, sample, sizeof (float));
                else if (format == SND_PCM_FORMAT_S32_LE)
                    dest[i] = (float) ((double) (juce::int32) juce::ByteOrder::littleEndianInt (sample) / 2147483648.0);
                else
                    dest[i] = (float) (juce::int16) juce::ByteOrder::littleEndianShort (sample) / 32768.0f;
            }
        }

        // Cleared, so the output is silent when there is no callback or it writes nothing.
        outputs.clear();

        if (auto* c = callback.load())
            c->audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), numChannels,
                                                 outputs.getArrayOfWritePointers(), numChannels, frames, context);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* src = outputs.getReadPointer (ch);

            for (int i = 0; i < frames; ++i)
            {
                auto* sample = interleavedOut.get() + (i * numChannels + ch) * bytesPerSample;
                // Clamped before the integer conversion, so 1.0 becomes 2147483647 and lrint
                // cannot overflow.
                const float x = juce::jlimit (-1.0f, 1.0f, src[i]);

                if (format == SND_PCM_FORMAT_FLOAT_LE)
                    std::memcpy (sample, &x, sizeof (float));
                else if (format == SND_PCM_FORMAT_S32_LE)
                    storeLittleEndian ((juce::uint32) (juce::int32) std::lrint ((double) x * 2147483647.0), sample);
                else
                    storeLittleEndian ((juce::uint16) (juce::int16) std::lrint (x * 32767.0f), sample);
            }
        }

        if (! transfer (playback, interleavedOut.get(), frames, true))
        {
            if (! recoverFromXrun (playback))
                break;

            // After a recovered xrun on output, the next pass starts both streams again in the
            // known phase.
            needsStart = true;
        }
    }

    // Both streams are stopped when the loop ends, so no queued audio keeps playing.
    snd_pcm_drop (playback);
    snd_pcm_drop (capture);
}

#endif
