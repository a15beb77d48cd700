/*
    Control functions of the simulated pedal's ALSA PCM plug-in (libasound_module_pcm_thornvale_sim.so).

    The plug-in keeps one simulated USB audio device per pedal (the "pedal" key of its pcm definition)
    for the whole process; these functions reach that device from a test. Resolve them from the
    library alsa-lib loads, for example:

        void* lib = dlopen (path, RTLD_NOW | RTLD_GLOBAL);          // before the first snd_pcm_open
        void* lib = dlopen (path, RTLD_NOW | RTLD_NOLOAD);          // after alsa-lib has loaded it
        tvsim_api api;
        if (lib == NULL || tvsim_resolve (lib, &api) != 0) ...

    Holding such a reference also keeps the library (and so the devices' state) loaded between opens.

    Every function returns -1 for a pedal no pcm has opened yet (an unknown pedal).
*/
#ifndef THORNVALE_SIM_CONTROL_H
#define THORNVALE_SIM_CONTROL_H

#include <dlfcn.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* busy != 0: every new open of the pedal fails with -EBUSY (handles already open go on). */
    int tvsim_set_busy (const char* pedal, int busy);

    /* The pedal is pulled out: its open handles are DISCONNECTED and fail every call with -ENODEV from
   now on, even after a replug, as after a real unplug (close them); new opens fail with -ENODEV
   until the pedal is replugged. */
    int tvsim_unplug (const char* pedal);

    /* The pedal is back: new opens work again, and its generation goes up by one. */
    int tvsim_replug (const char* pedal);

    /* The device clock jumps ahead by this many milliseconds at once, as after a stalled USB bus:
   an xrun for every running direction whose buffer cannot take that much. */
    int tvsim_stall (const char* pedal, int milliseconds);

    /* The device clock's offset against CLOCK_MONOTONIC in ppm, and the wake-up jitter of the poll
   descriptors (uniform in [0, jitterMicroseconds] after each packet), from now on. */
    int tvsim_set_clock (const char* pedal, double ppm, double jitterMicroseconds);

    /* Silence frames the converter played between the last start of playback and the first frame
   written, when playback was started with nothing written yet (0 after a start with pre-roll).
   While playback waits for its first frame the count goes on growing. */
    long long tvsim_frames_consumed_before_written (const char* pedal);

    /* How many times the pedal has been replugged (0 at first). */
    int tvsim_generation (const char* pedal);

    /* Open handles of the pedal: 0, 1 or 2 (one per direction at most; handles left from before an
   unplug do not count). */
    int tvsim_open_count (const char* pedal);

    /* The device clock's current position (a whole number of packets, in device frames counted from
   the clock's start) and the CLOCK_MONOTONIC time in nanoseconds at which it was reached: the
   timestamp of the hardware pointers, which snd_pcm_status() and snd_pcm_htimestamp() cannot give
   through alsa-lib's ioplug. Returns 1 when the clock runs, 0 when it is stopped (nothing written). */
    int tvsim_position_time (const char* pedal, long long* frame, long long* monotonicNs);

    /* The device frames at which the last start of each direction placed stream frame 0 (-1 for a
   direction never started). Playback frame k is played at device frame
   playbackStart + framesConsumedBeforeWritten + k, and capture frame n is recorded at device frame
   captureStart + n, so a frame written at playback index k comes back at capture index
   k + delay + framesConsumedBeforeWritten + (playbackStart - captureStart). */
    int tvsim_start_frames (const char* pedal, long long* playbackStart, long long* captureStart);

    /* Back to a plugged-in, not busy pedal with generation 0 and its configured clock, for every pedal. */
    void tvsim_reset_all (void);

    typedef struct tvsim_api
    {
        int (*set_busy) (const char*, int);
        int (*unplug) (const char*);
        int (*replug) (const char*);
        int (*stall) (const char*, int);
        int (*set_clock) (const char*, double, double);
        long long (*frames_consumed_before_written) (const char*);
        int (*generation) (const char*);
        int (*open_count) (const char*);
        int (*position_time) (const char*, long long*, long long*);
        int (*start_frames) (const char*, long long*, long long*);
        void (*reset_all) (void);
    } tvsim_api;

    /* Fills api from a dlopen handle of the plug-in; 0 when every function was found, -1 otherwise. */
    static inline int tvsim_resolve (void* lib, tvsim_api* api)
    {
#define TVSIM_RESOLVE(field, symbol)                                                                                   \
    *(void**) (&api->field) = dlsym (lib, #symbol);                                                                    \
    if (api->field == NULL)                                                                                            \
        return -1;
        TVSIM_RESOLVE (set_busy, tvsim_set_busy)
        TVSIM_RESOLVE (unplug, tvsim_unplug)
        TVSIM_RESOLVE (replug, tvsim_replug)
        TVSIM_RESOLVE (stall, tvsim_stall)
        TVSIM_RESOLVE (set_clock, tvsim_set_clock)
        TVSIM_RESOLVE (frames_consumed_before_written, tvsim_frames_consumed_before_written)
        TVSIM_RESOLVE (generation, tvsim_generation)
        TVSIM_RESOLVE (open_count, tvsim_open_count)
        TVSIM_RESOLVE (position_time, tvsim_position_time)
        TVSIM_RESOLVE (start_frames, tvsim_start_frames)
        TVSIM_RESOLVE (reset_all, tvsim_reset_all)
#undef TVSIM_RESOLVE
        return 0;
    }

#ifdef __cplusplus
}
#endif

#endif
