#pragma once

#include <juce_events/juce_events.h>

struct DBusConnection;

/** The desktop's reservation of a sound card (the org.freedesktop.ReserveDevice1 protocol on the
    session bus, which PipeWire, PulseAudio and JACK honour): a program that wants a card owns the
    bus name "org.freedesktop.ReserveDevice1.Audio<card>", and asks the owner to let go of it
    first (RequestRelease, with a priority); a sound server that agrees closes the card.

    acquire() takes the card for the pedal: it owns the name, asking the holder to release it when
    there is one, and says who held it when the holder refuses. While it is held, a request to
    release it is refused: the pedal streams for the plug-in until the plug-in closes it.
    release() (or the destructor) gives the name back, and the sound server may take the card
    again.

    Nothing happens without a session bus (a headless machine): acquire() then says so and the
    caller opens the card anyway. Every call to the bus waits at most callTimeoutMs.

    Message thread.
*/
class DeviceReservation final : private juce::Timer
{
public:
    static constexpr int priority = 20;   ///< above the sound servers' (PulseAudio 0, PipeWire -20)
    static constexpr int callTimeoutMs = 1000;
    static constexpr const char* applicationName = "Thornvale";

    enum class Result
    {
        acquired,   ///< the name is ours (after a release, or it was free)
        refused,    ///< the holder keeps the card: getHolder() names it
        noBus       ///< no session bus, or the bus failed: nothing reserved
    };

    /** busAddress: a bus to use instead of the session bus (tests). */
    explicit DeviceReservation (const juce::String& busAddress = {});
    ~DeviceReservation() override;

    Result acquire (int cardIndex, const juce::String& deviceName);
    void release();

    bool isHeld() const noexcept { return held; }
    /** The application that held the card when acquire() was refused (its ApplicationName). */
    const juce::String& getHolder() const noexcept { return holder; }
    /** The bus name of a card ("org.freedesktop.ReserveDevice1.Audio2"). */
    static juce::String busNameOf (int cardIndex);

private:
    bool connect();
    int requestName (unsigned int flags);
    juce::String askHolderName();
    bool askToRelease();
    void timerCallback() override;

    juce::String address;
    DBusConnection* connection = nullptr;
    juce::String busName, objectPath, deviceName, holder;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceReservation)
};
