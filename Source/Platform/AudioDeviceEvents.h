#pragma once

/** What a pedal's audio device tells its callback through audioDeviceError(), besides a free
    text: the events the stream above acts on or reports. Any thread. */
struct AudioDeviceEvents final
{
    /** The device lost samples (an xrun) and started again in its known phase: the stream's rings
        must be placed afresh. */
    static constexpr const char* xrun = "xrun";
    /** The device stopped answering (unplugged, or taken away) and its thread has ended. */
    static constexpr const char* gone = "the device stopped answering";
    /** The device's thread did not get a realtime priority (the system's limits forbid it). */
    static constexpr const char* notRealtime = "no realtime priority";
};
