/*
    A simulated Thornvale pedal as an alsa-lib external PCM plug-in (ioplug), for tests: the pedal's
    USB audio device (2 in, 2 out, 48 kHz) with no kernel sound modules and no hardware.

        pcm.pedal {
            type thornvale_sim
            pedal "TVL-1A2B"    # the device: playback and capture handles of one pedal share it
            rate 48000          # the only rate it takes
            delay 64            # the converter's fixed delay from output to input, in frames
            ppm 0               # its clock's offset against CLOCK_MONOTONIC
            jitter_us 0         # poll wake-ups come up to this late after each packet
            packet 48           # frames per USB packet: the hardware pointers move in these steps
            drive 0             # > 0: input = tanh(drive * output) / tanh(drive); else input = output
        }

    The device has one frame clock, started by the first start of either direction and stopped when
    neither runs. Playback frame k is played at device frame (playback start + k); capture frame n
    is what the converter played at device frame (capture start + n - delay), through the sound
    model. Everything played is kept in a ring keyed by device frame, from which capture reads.

    Faults come from the functions of ThornvaleSimControl.h.

    Locking: alsa-lib calls most callbacks with the pcm's own mutex held; they take the device's
    mutex after it, and only for short, non-blocking work (no sleeps, no I/O but arming the handle's
    timerfd). The registry's mutex is taken before a device's, never after.
*/
#define _GNU_SOURCE
#ifndef PIC
#define PIC /* the versioned entry symbol of a dynamically loaded plug-in (alsa/global.h) */
#endif

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include "ThornvaleSimControl.h"

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The _LE sample formats are read and written as native samples"
#endif

#define TV_EXPORT __attribute__ ((visibility ("default")))

enum
{
    TV_PLAYBACK = 0,
    TV_CAPTURE = 1
};

enum
{
    TV_MIN_PERIOD = 32,
    TV_MAX_PERIOD = 4096,
    TV_PERIOD_STEP = 16,
    TV_MIN_PERIODS = 2,
    TV_MAX_PERIODS = 8,
    TV_CHANNELS = 2,
    TV_FRAME_BYTES = 8, /* both formats: 2 x 32 bits */
    TV_MAX_DELAY = 96000
};

/* Arming a handle's timer: at an absolute time, now, or not at all. */
enum
{
    TV_DISARM = -1,
    TV_NOW = 0
};

typedef struct tv_config
{
    const char* pedal;
    long rate, delay, packet;
    double ppm, jitter_us, drive;
    long linked; /* a start of capture starts a prepared playback too, as a kernel card's linked streams do */
} tv_config;

typedef struct tv_device tv_device;
typedef struct tv_handle tv_handle;

struct tv_device
{
    tv_device* next;
    char name[128];
    pthread_mutex_t lock;

    long rate, delay, packet, linked;
    double drive, configured_ppm, configured_jitter_us;

    double ppm, jitter_us;
    int busy, unplugged, generation;
    tv_handle* handles[2];
    uint64_t seed;

    /* frame clock: device frame = anchor_frame + (t - anchor_ns) * frames_per_ns */
    int clock_running;
    long long anchor_ns;
    double anchor_frame;
    double frames_per_ns;

    int running[2];
    long long start_frame[2];
    int awaiting_first_write; /* playback started with nothing written */
    long long consumed_before_written;

    /* what the converter played, by device frame: tags[slot] is the device frame a slot holds */
    long long ring_frames;
    long long* tags;
    double* ring;
};

struct tv_handle
{
    snd_pcm_ioplug_t io;
    tv_device* device;
    int dir;
    int timer_fd;
    long long last_hw; /* the stream position the pointer callback reported last */
    int xrun;
    int gone;              /* its pedal was unplugged: the handle is no longer the device's */
    long long read_frames; /* capture: frames the current read has taken so far */
    snd_pcm_uframes_t avail_min, boundary;
    double* staging; /* playback written before start, by stream frame */
    snd_pcm_uframes_t staging_frames;
};

static pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
static tv_device* registry;

/*---------------------------------------------------------------------------------------------*/
/* time and the device clock (device lock held) */

static long long now_ns (void)
{
    struct timespec ts;
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (long long) ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static double frame_at (const tv_device* d, long long t)
{
    return d->anchor_frame + (double) (t - d->anchor_ns) * d->frames_per_ns;
}

/* The device position at time t: whole packets only. */
static long long position_at (const tv_device* d, long long t)
{
    return (long long) floor (frame_at (d, t) / (double) d->packet) * d->packet;
}

/* The first nanosecond at which the position is at least frame (a multiple of the packet). */
static long long time_of (const tv_device* d, long long frame)
{
    long long t = d->anchor_ns + (long long) ceil (((double) frame - d->anchor_frame) / d->frames_per_ns);
    while (position_at (d, t) < frame)
        ++t;
    while (position_at (d, t - 1) >= frame)
        --t;
    return t;
}

static void set_ratio (tv_device* d, double ppm, long long t)
{
    if (d->clock_running)
    {
        d->anchor_frame = frame_at (d, t);
        d->anchor_ns = t;
    }
    d->ppm = ppm;
    d->frames_per_ns = (double) d->rate * (1.0 + ppm * 1e-6) / 1e9;
}

static uint64_t mix64 (uint64_t z)
{
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

/* How late the poll descriptors wake after the packet that ends at this frame: the same for every
   handle of the pedal and every run, uniform in [0, jitter_us]. */
static long long jitter_ns (const tv_device* d, long long frame)
{
    if (d->jitter_us <= 0)
        return 0;
    const uint64_t r = mix64 (d->seed ^ (uint64_t) (frame / d->packet));
    const double u = (double) (r >> 11) * (1.0 / 9007199254740992.0);
    return (long long) (u * d->jitter_us * 1000.0);
}

/* The frame at which a stream starting now begins: the clock starts at the first start (frame 0);
   a later start begins at the packet under way, so that two starts within one packet share a frame. */
static long long start_stream_clock (tv_device* d, long long t)
{
    if (! d->clock_running)
    {
        d->clock_running = 1;
        d->anchor_ns = t;
        d->anchor_frame = 0;
        return 0;
    }
    return position_at (d, t);
}

/*---------------------------------------------------------------------------------------------*/
/* streams (device lock held) */

static long long playback_base (const tv_device* d)
{
    return d->start_frame[TV_PLAYBACK] + d->consumed_before_written;
}

static long long stream_position (const tv_handle* h, long long t)
{
    const tv_device* d = h->device;
    if (h->dir == TV_CAPTURE)
        return position_at (d, t) - d->start_frame[TV_CAPTURE];
    if (d->awaiting_first_write)
        return 0;
    return position_at (d, t) - playback_base (d);
}

/* The application pointer as a stream frame, from alsa-lib's pointers and the last position reported. */
static long long appl_position (const tv_handle* h)
{
    const snd_pcm_ioplug_t* io = &h->io;
    if (h->dir == TV_PLAYBACK)
        return h->last_hw + (long long) snd_pcm_ioplug_hw_avail (io, io->hw_ptr, io->appl_ptr);
    return h->last_hw - (long long) snd_pcm_ioplug_avail (io, io->hw_ptr, io->appl_ptr);
}

static snd_pcm_sframes_t wrapped (const tv_handle* h, long long position)
{
    const long long boundary = h->boundary > 0 ? (long long) h->boundary : 1LL << 62;
    return (snd_pcm_sframes_t) (position % boundary);
}

static long long slot_of (const tv_device* d, long long frame)
{
    return frame & (d->ring_frames - 1);
}

static void stop_direction (tv_handle* h, long long t, int dropped)
{
    tv_device* d = h->device;
    if (h->dir == TV_PLAYBACK)
    {
        if (d->awaiting_first_write)
        {
            d->consumed_before_written = position_at (d, t) - d->start_frame[TV_PLAYBACK];
            d->awaiting_first_write = 0;
        }
        else if (dropped)
        {
            /* what was written but not yet played is never played */
            const long long base = playback_base (d);
            long long from = position_at (d, t);
            if (from < base)
                from = base;
            const long long to = base + appl_position (h);
            for (long long f = from; f < to; ++f)
                if (d->tags[slot_of (d, f)] == f)
                    d->tags[slot_of (d, f)] = -1;
        }
    }
    d->running[h->dir] = 0;
    if (! d->running[TV_PLAYBACK] && ! d->running[TV_CAPTURE])
        d->clock_running = 0;
}

static void arm (const tv_handle* h, long long when)
{
    uint64_t expirations;
    while (read (h->timer_fd, &expirations, sizeof expirations) > 0)
    {
    }
    struct itimerspec its;
    memset (&its, 0, sizeof its);
    if (when == TV_NOW)
        its.it_value.tv_nsec = 1; /* long past: readable at once */
    else if (when > 0)
    {
        its.it_value.tv_sec = when / 1000000000LL;
        its.it_value.tv_nsec = when % 1000000000LL;
    }
    timerfd_settime (h->timer_fd, TFD_TIMER_ABSTIME, &its, NULL);
}

/* How many frames make the handle ready. Playback: avail_min, or the whole buffer while it drains
   (alsa-lib's drain waits on the poll descriptor until everything is played). Capture: avail_min,
   less what the read under way has taken. alsa-lib's blocking read takes whatever is there, then
   waits on the poll descriptor, where the kernel's read would wait only for the rest of the
   request; so a read of avail_min frames that had to take part of them early completes as soon
   as the rest is there, as on a real device. */
static long long ready_threshold (const tv_handle* h)
{
    const long long avail_min = h->avail_min > 0 ? (long long) h->avail_min : 1;
    if (h->dir == TV_PLAYBACK)
        return h->io.state == SND_PCM_STATE_DRAINING ? (long long) h->io.buffer_size : avail_min;
    return avail_min - h->read_frames % avail_min;
}

/* Makes the poll descriptor readable exactly when the handle is ready (or on an error), given
   the application pointer (appl, a stream frame) that holds once the current call is done. */
static void rearm (const tv_handle* h, long long t, long long appl)
{
    const tv_device* d = h->device;
    const snd_pcm_ioplug_t* io = &h->io;
    const long long buffer = (long long) io->buffer_size;
    const long long avail_min = ready_threshold (h);

    if (h->gone || h->xrun)
    {
        arm (h, TV_NOW);
        return;
    }
    if (! d->running[h->dir])
    {
        const int room = h->dir == TV_PLAYBACK && buffer - (appl - h->last_hw) >= avail_min;
        arm (h, room && io->state == SND_PCM_STATE_PREPARED ? TV_NOW : TV_DISARM);
        return;
    }
    if (h->dir == TV_PLAYBACK && d->awaiting_first_write)
    {
        arm (h, TV_NOW);
        return;
    }
    long long frame = h->dir == TV_PLAYBACK ? playback_base (d) + appl - buffer + avail_min
                                            : d->start_frame[TV_CAPTURE] + appl + avail_min;
    if (frame <= position_at (d, t))
    {
        arm (h, TV_NOW);
        return;
    }
    frame = (frame + d->packet - 1) / d->packet * d->packet;
    arm (h, time_of (d, frame) + jitter_ns (d, frame));
}

static void disconnect (tv_handle* h)
{
    h->io.state = SND_PCM_STATE_DISCONNECTED;
}

/*---------------------------------------------------------------------------------------------*/
/* samples */

static double load_sample (const snd_pcm_channel_area_t* area, snd_pcm_uframes_t frame, snd_pcm_format_t format)
{
    const char* p = (const char*) area->addr + (area->first + frame * area->step) / 8;
    if (format == SND_PCM_FORMAT_FLOAT_LE)
    {
        float f;
        memcpy (&f, p, sizeof f);
        return f;
    }
    int32_t s;
    memcpy (&s, p, sizeof s);
    return (double) s / 2147483648.0;
}

static void store_sample (const snd_pcm_channel_area_t* area, snd_pcm_uframes_t frame, snd_pcm_format_t format,
                          double x)
{
    char* p = (char*) area->addr + (area->first + frame * area->step) / 8;
    if (format == SND_PCM_FORMAT_FLOAT_LE)
    {
        const float f = (float) x;
        memcpy (p, &f, sizeof f);
        return;
    }
    const double scaled = x * 2147483648.0;
    int32_t s;
    if (! (scaled == scaled))
        s = 0;
    else if (scaled >= 2147483647.0)
        s = INT32_MAX;
    else if (scaled <= -2147483648.0)
        s = INT32_MIN;
    else
        s = (int32_t) lrint (scaled);
    memcpy (p, &s, sizeof s);
}

static double sound_model (const tv_device* d, double x)
{
    if (d->drive > 0)
        return tanh (d->drive * x) / tanh (d->drive);
    return x;
}

static void play_frame (tv_device* d, long long frame, const double* lr)
{
    const long long slot = slot_of (d, frame);
    d->tags[slot] = frame;
    d->ring[2 * slot] = lr[0];
    d->ring[2 * slot + 1] = lr[1];
}

/*---------------------------------------------------------------------------------------------*/
/* ioplug callbacks */

/* Starts a direction at a device frame (device lock held). */
static void start_direction (tv_handle* h, long long frame, long long t)
{
    tv_device* d = h->device;
    d->start_frame[h->dir] = frame;
    d->running[h->dir] = 1;
    h->last_hw = 0;
    h->xrun = 0;
    h->read_frames = 0;
    const long long appl = appl_position (h);
    if (h->dir == TV_PLAYBACK)
    {
        d->consumed_before_written = 0;
        d->awaiting_first_write = appl == 0;
        for (long long k = 0; k < appl && k < (long long) h->staging_frames; ++k)
            play_frame (d, d->start_frame[TV_PLAYBACK] + k, h->staging + 2 * k);
    }
    rearm (h, t, appl);
}

static int tv_start (snd_pcm_ioplug_t* io)
{
    tv_handle* h = io->private_data;
    tv_device* d = h->device;
    int err = 0;
    pthread_mutex_lock (&d->lock);
    if (h->gone)
    {
        disconnect (h);
        err = -ENODEV;
    }
    else if (h->dir == TV_PLAYBACK && d->running[TV_PLAYBACK] && d->linked)
    {
        /* already started with its linked capture: alsa-lib starts it now too, the card went on */
        rearm (h, now_ns(), appl_position (h));
    }
    else
    {
        const long long t = now_ns();
        start_direction (h, start_stream_clock (d, t), t);

        /* Linked streams: the capture's start starts a prepared playback in the same frame, with
           whatever it holds (nothing, when its program has not written yet). */
        tv_handle* other = d->handles[TV_PLAYBACK];
        if (h->dir == TV_CAPTURE && d->linked && other != NULL && ! other->gone && ! d->running[TV_PLAYBACK]
            && other->io.state == SND_PCM_STATE_PREPARED)
            start_direction (other, d->start_frame[TV_CAPTURE], t);
    }
    pthread_mutex_unlock (&d->lock);
    return err;
}

static int tv_stop (snd_pcm_ioplug_t* io)
{
    tv_handle* h = io->private_data;
    tv_device* d = h->device;
    pthread_mutex_lock (&d->lock);
    if (d->running[h->dir] && d->handles[h->dir] == h)
        stop_direction (h, now_ns(), 1);
    h->xrun = 0;
    arm (h, TV_DISARM);
    pthread_mutex_unlock (&d->lock);
    return 0;
}

static snd_pcm_sframes_t tv_pointer (snd_pcm_ioplug_t* io)
{
    tv_handle* h = io->private_data;
    tv_device* d = h->device;
    snd_pcm_sframes_t result;
    pthread_mutex_lock (&d->lock);
    if (h->gone)
    {
        disconnect (h);
        result = wrapped (h, h->last_hw);
    }
    else if (h->xrun)
        result = -EPIPE;
    else if (! d->running[h->dir])
        result = wrapped (h, h->last_hw);
    else
    {
        const long long t = now_ns();
        long long hw = stream_position (h, t);
        const long long appl = appl_position (h);
        int xrun;
        if (h->dir == TV_PLAYBACK)
        {
            if (io->state == SND_PCM_STATE_DRAINING && hw > appl)
                hw = appl; /* drained: the end, not an underrun */
            xrun = hw > appl;
        }
        else
            xrun = io->state == SND_PCM_STATE_DRAINING || hw - appl > (long long) io->buffer_size;

        if (xrun)
        {
            h->xrun = 1;
            stop_direction (h, t, 0);
            result = -EPIPE;
        }
        else
        {
            h->last_hw = hw;
            result = wrapped (h, hw);
        }
    }
    pthread_mutex_unlock (&d->lock);
    return result;
}

static snd_pcm_sframes_t tv_transfer (snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                      snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    tv_handle* h = io->private_data;
    tv_device* d = h->device;
    pthread_mutex_lock (&d->lock);
    if (h->gone)
    {
        disconnect (h);
        pthread_mutex_unlock (&d->lock);
        return -ENODEV;
    }
    const long long t = now_ns();
    const long long appl = appl_position (h);
    if (h->dir == TV_PLAYBACK)
    {
        const int running = d->running[TV_PLAYBACK];
        if (running && d->awaiting_first_write)
        {
            d->consumed_before_written = position_at (d, t) - d->start_frame[TV_PLAYBACK];
            d->awaiting_first_write = 0;
        }
        for (snd_pcm_uframes_t i = 0; i < size; ++i)
        {
            double lr[2];
            for (int ch = 0; ch < TV_CHANNELS; ++ch)
                lr[ch] = load_sample (&areas[ch], offset + i, io->format);
            const long long k = appl + (long long) i;
            if (running)
                play_frame (d, playback_base (d) + k, lr);
            else if (k >= 0 && k < (long long) h->staging_frames)
                memcpy (h->staging + 2 * k, lr, sizeof lr);
        }
    }
    else
    {
        h->read_frames = (long long) offset + (long long) size; /* offset: where this read's buffer is up to */
        for (snd_pcm_uframes_t i = 0; i < size; ++i)
        {
            const long long played = d->start_frame[TV_CAPTURE] + appl + (long long) i - d->delay;
            const long long slot = slot_of (d, played);
            const int heard = played >= 0 && d->tags[slot] == played;
            for (int ch = 0; ch < TV_CHANNELS; ++ch)
                store_sample (&areas[ch], offset + i, io->format,
                              heard ? sound_model (d, d->ring[2 * slot + ch]) : 0.0);
        }
    }
    rearm (h, t, appl + (long long) size);
    pthread_mutex_unlock (&d->lock);
    return (snd_pcm_sframes_t) size;
}

static int tv_prepare (snd_pcm_ioplug_t* io)
{
    tv_handle* h = io->private_data;
    tv_device* d = h->device;
    int err = 0;
    pthread_mutex_lock (&d->lock);
    if (h->gone)
    {
        disconnect (h);
        err = -ENODEV;
    }
    else
    {
        if (d->running[h->dir])
            stop_direction (h, now_ns(), 1);
        h->last_hw = 0;
        h->xrun = 0;
        h->read_frames = 0;
        arm (h, h->dir == TV_PLAYBACK ? TV_NOW : TV_DISARM);
    }
    pthread_mutex_unlock (&d->lock);
    return err;
}

static int tv_hw_params (snd_pcm_ioplug_t* io, snd_pcm_hw_params_t* params)
{
    (void) params;
    tv_handle* h = io->private_data;
    tv_device* d = h->device;
    if (io->period_size < TV_MIN_PERIOD || io->period_size > TV_MAX_PERIOD || io->period_size % TV_PERIOD_STEP != 0
        || io->buffer_size % io->period_size != 0 || io->channels != TV_CHANNELS
        || (io->format != SND_PCM_FORMAT_S32_LE && io->format != SND_PCM_FORMAT_FLOAT_LE)
        || io->access != SND_PCM_ACCESS_RW_INTERLEAVED)
        return -EINVAL;

    double* staging = NULL;
    if (h->dir == TV_PLAYBACK)
    {
        staging = calloc (io->buffer_size * TV_CHANNELS, sizeof (double));
        if (staging == NULL)
            return -ENOMEM;
    }
    int err = 0;
    pthread_mutex_lock (&d->lock);
    if (h->gone)
    {
        disconnect (h);
        err = -ENODEV;
    }
    else if ((long) io->rate != d->rate)
        err = -EINVAL;
    else
    {
        free (h->staging);
        h->staging = staging;
        h->staging_frames = staging != NULL ? io->buffer_size : 0;
        staging = NULL;
        /* until sw_params tells: alsa-lib's own default */
        h->avail_min = io->period_size;
        h->boundary = io->buffer_size;
        while (h->boundary * 2 <= LONG_MAX - io->buffer_size)
            h->boundary *= 2;
    }
    pthread_mutex_unlock (&d->lock);
    free (staging);
    return err;
}

static int tv_sw_params (snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params)
{
    tv_handle* h = io->private_data;
    snd_pcm_uframes_t avail_min = 0, boundary = 0;
    snd_pcm_sw_params_get_avail_min (params, &avail_min);
    snd_pcm_sw_params_get_boundary (params, &boundary);
    pthread_mutex_lock (&h->device->lock);
    h->avail_min = avail_min > 0 ? avail_min : 1;
    if (boundary > 0)
        h->boundary = boundary;
    pthread_mutex_unlock (&h->device->lock);
    return 0;
}

static int tv_poll_revents (snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents)
{
    (void) pfd;
    (void) nfds;
    tv_handle* h = io->private_data;
    tv_device* d = h->device;
    /* alsa-lib releases the pcm's lock around this callback, so the pointer can be brought up to date */
    const snd_pcm_sframes_t avail = snd_pcm_avail_update (io->pcm);
    unsigned short events = 0;
    pthread_mutex_lock (&d->lock);
    if (h->gone)
        disconnect (h);
    switch (io->state)
    {
        case SND_PCM_STATE_PREPARED:
        case SND_PCM_STATE_RUNNING:
        case SND_PCM_STATE_DRAINING:
        case SND_PCM_STATE_PAUSED:
            if (avail < 0)
                events = POLLERR;
            else if (avail >= ready_threshold (h))
                events = h->dir == TV_PLAYBACK ? POLLOUT : POLLIN;
            break;
        default:
            events = POLLERR;
            break;
    }
    if (events != 0)
        arm (h, TV_NOW);
    else
        rearm (h, now_ns(), appl_position (h));
    pthread_mutex_unlock (&d->lock);
    *revents = events;
    return 0;
}

static int tv_close (snd_pcm_ioplug_t* io)
{
    tv_handle* h = io->private_data;
    tv_device* d = h->device;
    pthread_mutex_lock (&d->lock);
    if (d->handles[h->dir] == h)
    {
        if (d->running[h->dir])
            stop_direction (h, now_ns(), 1);
        d->handles[h->dir] = NULL;
    }
    pthread_mutex_unlock (&d->lock);
    if (h->timer_fd >= 0)
        close (h->timer_fd);
    free (h->staging);
    free (h);
    return 0;
}

static const snd_pcm_ioplug_callback_t tv_callbacks = {
    .start = tv_start,
    .stop = tv_stop,
    .pointer = tv_pointer,
    .transfer = tv_transfer,
    .close = tv_close,
    .hw_params = tv_hw_params,
    .sw_params = tv_sw_params,
    .prepare = tv_prepare,
    .poll_revents = tv_poll_revents,
};

/*---------------------------------------------------------------------------------------------*/
/* the registry */

static uint64_t name_seed (const char* name)
{
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char* p = (const unsigned char*) name; *p != 0; ++p)
        hash = (hash ^ *p) * 0x100000001b3ULL;
    return hash;
}

static int allocate_ring (tv_device* d, long delay)
{
    long long frames = 1;
    while (frames < 2LL * TV_MAX_PERIOD * TV_MAX_PERIODS + delay + 4 * d->packet)
        frames *= 2;
    if (frames == d->ring_frames)
        return 0;
    long long* tags = malloc ((size_t) frames * sizeof (long long));
    double* ring = calloc ((size_t) frames * TV_CHANNELS, sizeof (double));
    if (tags == NULL || ring == NULL)
    {
        free (tags);
        free (ring);
        return -ENOMEM;
    }
    for (long long i = 0; i < frames; ++i)
        tags[i] = -1;
    free (d->tags);
    free (d->ring);
    d->tags = tags;
    d->ring = ring;
    d->ring_frames = frames;
    return 0;
}

/* A configuration takes effect when no handle of the pedal is open. */
static int configure_device (tv_device* d, const tv_config* c)
{
    d->rate = c->rate;
    d->packet = c->packet;
    const int err = allocate_ring (d, c->delay);
    if (err < 0)
        return err;
    d->delay = c->delay;
    d->drive = c->drive;
    d->linked = c->linked;
    d->configured_ppm = c->ppm;
    d->configured_jitter_us = c->jitter_us;
    d->jitter_us = c->jitter_us;
    set_ratio (d, c->ppm, now_ns());
    return 0;
}

static int same_device_config (const tv_device* d, const tv_config* c)
{
    return d->rate == c->rate && d->packet == c->packet && d->delay == c->delay && d->drive == c->drive
        && d->linked == c->linked;
}

static tv_device* find_device_locked (const char* pedal)
{
    for (tv_device* d = registry; d != NULL; d = d->next)
        if (strcmp (d->name, pedal) == 0)
            return d;
    return NULL;
}

static tv_device* find_device (const char* pedal)
{
    if (pedal == NULL)
        return NULL;
    pthread_mutex_lock (&registry_lock);
    tv_device* d = find_device_locked (pedal);
    pthread_mutex_unlock (&registry_lock);
    return d;
}

static tv_device* find_or_add_device (const char* pedal)
{
    pthread_mutex_lock (&registry_lock);
    tv_device* d = find_device_locked (pedal);
    if (d == NULL)
    {
        d = calloc (1, sizeof *d);
        if (d != NULL)
        {
            snprintf (d->name, sizeof d->name, "%s", pedal);
            pthread_mutex_init (&d->lock, NULL);
            d->seed = name_seed (pedal);
            d->start_frame[TV_PLAYBACK] = d->start_frame[TV_CAPTURE] = -1;
            d->next = registry;
            registry = d;
        }
    }
    pthread_mutex_unlock (&registry_lock);
    return d;
}

/* Takes the pedal's device for one direction, or says why not. */
static int attach_handle (tv_handle* h, const tv_config* c)
{
    tv_device* d = find_or_add_device (c->pedal);
    if (d == NULL)
        return -ENOMEM;
    int err = 0;
    pthread_mutex_lock (&d->lock);
    if (d->unplugged)
        err = -ENODEV;
    else if (d->busy || d->handles[h->dir] != NULL)
        err = -EBUSY;
    else if (d->handles[1 - h->dir] == NULL)
        err = configure_device (d, c);
    else if (! same_device_config (d, c))
    {
        SNDERR ("thornvale_sim: pedal %s is open with another rate, packet, delay or drive", c->pedal);
        err = -EINVAL;
    }
    if (err == 0)
    {
        d->handles[h->dir] = h;
        h->device = d;
    }
    pthread_mutex_unlock (&d->lock);
    return err;
}

__attribute__ ((destructor)) static void free_registry (void)
{
    pthread_mutex_lock (&registry_lock);
    tv_device** link = &registry;
    while (*link != NULL)
    {
        tv_device* d = *link;
        if (d->handles[TV_PLAYBACK] == NULL && d->handles[TV_CAPTURE] == NULL)
        {
            *link = d->next;
            pthread_mutex_destroy (&d->lock);
            free (d->tags);
            free (d->ring);
            free (d);
        }
        else
            link = &d->next;
    }
    pthread_mutex_unlock (&registry_lock);
}

/*---------------------------------------------------------------------------------------------*/
/* opening */

static int read_config (snd_config_t* conf, tv_config* c, long* device, long* subdevice)
{
    snd_config_iterator_t i, next;
    snd_config_for_each (i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry (i);
        const char* id;
        if (snd_config_get_id (n, &id) < 0)
            continue;
        if (strcmp (id, "comment") == 0 || strcmp (id, "type") == 0 || strcmp (id, "hint") == 0)
            continue;
        int err;
        if (strcmp (id, "pedal") == 0)
            err = snd_config_get_string (n, &c->pedal);
        else if (strcmp (id, "rate") == 0)
            err = snd_config_get_integer (n, &c->rate);
        else if (strcmp (id, "delay") == 0)
            err = snd_config_get_integer (n, &c->delay);
        else if (strcmp (id, "packet") == 0)
            err = snd_config_get_integer (n, &c->packet);
        else if (strcmp (id, "device") == 0)
            err = snd_config_get_integer (n, device);
        else if (strcmp (id, "subdevice") == 0)
            err = snd_config_get_integer (n, subdevice);
        else if (strcmp (id, "ppm") == 0)
            err = snd_config_get_ireal (n, &c->ppm);
        else if (strcmp (id, "jitter_us") == 0)
            err = snd_config_get_ireal (n, &c->jitter_us);
        else if (strcmp (id, "drive") == 0)
            err = snd_config_get_ireal (n, &c->drive);
        else if (strcmp (id, "linked") == 0)
            err = snd_config_get_integer (n, &c->linked);
        else
        {
            SNDERR ("thornvale_sim: unknown field %s", id);
            return -EINVAL;
        }
        if (err < 0)
        {
            SNDERR ("thornvale_sim: invalid value for %s", id);
            return -EINVAL;
        }
    }
    if (c->pedal == NULL || c->pedal[0] == 0)
    {
        SNDERR ("thornvale_sim: no pedal");
        return -EINVAL;
    }
    if (c->rate < 8000 || c->rate > 384000 || c->packet < 1 || c->packet > c->rate || c->delay < 0
        || c->delay > TV_MAX_DELAY || c->ppm <= -1e6 || c->jitter_us < 0)
    {
        SNDERR ("thornvale_sim: rate, packet, delay, ppm or jitter_us out of range");
        return -EINVAL;
    }
    return 0;
}

static int set_constraints (snd_pcm_ioplug_t* io, long rate)
{
    static const unsigned int access[] = { SND_PCM_ACCESS_RW_INTERLEAVED };
    static const unsigned int formats[] = { SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_FLOAT_LE };
    unsigned int period_bytes[(TV_MAX_PERIOD - TV_MIN_PERIOD) / TV_PERIOD_STEP + 1];
    unsigned int count = 0;
    for (unsigned int frames = TV_MIN_PERIOD; frames <= TV_MAX_PERIOD; frames += TV_PERIOD_STEP)
        period_bytes[count++] = frames * TV_FRAME_BYTES;

    int err;
    if ((err = snd_pcm_ioplug_set_param_list (io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0
        || (err = snd_pcm_ioplug_set_param_list (io, SND_PCM_IOPLUG_HW_FORMAT, 2, formats)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax (io, SND_PCM_IOPLUG_HW_CHANNELS, TV_CHANNELS, TV_CHANNELS)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax (io, SND_PCM_IOPLUG_HW_RATE, (unsigned int) rate,
                                                   (unsigned int) rate))
               < 0
        || (err = snd_pcm_ioplug_set_param_list (io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, count, period_bytes)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax (io, SND_PCM_IOPLUG_HW_PERIODS, TV_MIN_PERIODS, TV_MAX_PERIODS)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax (io, SND_PCM_IOPLUG_HW_BUFFER_BYTES,
                                                   TV_MIN_PERIOD * TV_FRAME_BYTES * TV_MIN_PERIODS,
                                                   TV_MAX_PERIOD * TV_FRAME_BYTES * TV_MAX_PERIODS))
               < 0)
        return err;
    return 0;
}

TV_EXPORT int SND_PCM_PLUGIN_ENTRY (thornvale_sim) (snd_pcm_t** pcmp, const char* name, snd_config_t* root,
                                                    snd_config_t* conf, snd_pcm_stream_t stream, int mode);

TV_EXPORT SND_PCM_PLUGIN_DEFINE_FUNC (thornvale_sim)
{
    (void) root;
    tv_config c = { NULL, 48000, 64, 48, 0.0, 0.0, 0.0, 0 };
    long device = 0, subdevice = -1;
    int err = read_config (conf, &c, &device, &subdevice);
    if (err < 0)
        return err;
    if (device != 0 || subdevice > 0)
        return -ENOENT; /* the pedal has one pcm device with one subdevice */

    tv_handle* h = calloc (1, sizeof *h);
    if (h == NULL)
        return -ENOMEM;
    h->dir = stream == SND_PCM_STREAM_PLAYBACK ? TV_PLAYBACK : TV_CAPTURE;
    h->timer_fd = timerfd_create (CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (h->timer_fd < 0)
    {
        err = -errno;
        free (h);
        return err;
    }
    err = attach_handle (h, &c);
    if (err < 0)
    {
        close (h->timer_fd);
        free (h);
        return err;
    }

    h->io.version = SND_PCM_IOPLUG_VERSION;
    h->io.name = "Thornvale simulated pedal";
    h->io.callback = &tv_callbacks;
    h->io.private_data = h;
    h->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC | SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    /* a timerfd is only ever readable: poll_revents turns that into POLLOUT for playback */
    h->io.poll_fd = h->timer_fd;
    h->io.poll_events = POLLIN;
    h->io.mmap_rw = 0;

    err = snd_pcm_ioplug_create (&h->io, name, stream, mode);
    if (err < 0)
    {
        tv_close (&h->io);
        return err;
    }
    err = set_constraints (&h->io, c.rate);
    if (err < 0)
    {
        snd_pcm_ioplug_delete (&h->io);
        return err;
    }
    *pcmp = h->io.pcm;
    return 0;
}

TV_EXPORT SND_PCM_PLUGIN_SYMBOL (thornvale_sim)

/*---------------------------------------------------------------------------------------------*/
/* control */

TV_EXPORT int tvsim_set_busy (const char* pedal, int busy)
{
    tv_device* d = find_device (pedal);
    if (d == NULL)
        return -1;
    pthread_mutex_lock (&d->lock);
    d->busy = busy != 0;
    pthread_mutex_unlock (&d->lock);
    return 0;
}

TV_EXPORT int tvsim_unplug (const char* pedal)
{
    tv_device* d = find_device (pedal);
    if (d == NULL)
        return -1;
    pthread_mutex_lock (&d->lock);
    d->unplugged = 1;
    d->running[TV_PLAYBACK] = d->running[TV_CAPTURE] = 0;
    d->awaiting_first_write = 0;
    d->clock_running = 0;
    for (int dir = 0; dir < 2; ++dir)
    {
        tv_handle* h = d->handles[dir];
        if (h != NULL)
        {
            /* as with a real card, the handles die with it, and a replugged pedal is opened afresh */
            h->gone = 1;
            d->handles[dir] = NULL;
            disconnect (h);
            arm (h, TV_NOW); /* wakes a poll under way */
        }
    }
    pthread_mutex_unlock (&d->lock);
    return 0;
}

TV_EXPORT int tvsim_replug (const char* pedal)
{
    tv_device* d = find_device (pedal);
    if (d == NULL)
        return -1;
    pthread_mutex_lock (&d->lock);
    if (d->unplugged)
    {
        d->unplugged = 0;
        ++d->generation;
    }
    pthread_mutex_unlock (&d->lock);
    return 0;
}

TV_EXPORT int tvsim_stall (const char* pedal, int milliseconds)
{
    tv_device* d = find_device (pedal);
    if (d == NULL)
        return -1;
    pthread_mutex_lock (&d->lock);
    if (d->clock_running && milliseconds > 0)
    {
        d->anchor_frame += (double) milliseconds * (double) d->rate / 1000.0;
        for (int dir = 0; dir < 2; ++dir)
            if (d->handles[dir] != NULL && d->running[dir])
                arm (d->handles[dir], TV_NOW);
    }
    pthread_mutex_unlock (&d->lock);
    return 0;
}

TV_EXPORT int tvsim_set_clock (const char* pedal, double ppm, double jitterMicroseconds)
{
    tv_device* d = find_device (pedal);
    if (d == NULL)
        return -1;
    if (ppm <= -1e6 || jitterMicroseconds < 0)
        return -EINVAL;
    pthread_mutex_lock (&d->lock);
    set_ratio (d, ppm, now_ns());
    d->jitter_us = jitterMicroseconds;
    for (int dir = 0; dir < 2; ++dir)
        if (d->handles[dir] != NULL && d->running[dir])
            arm (d->handles[dir], TV_NOW); /* the next wake-up is worked out again */
    pthread_mutex_unlock (&d->lock);
    return 0;
}

TV_EXPORT long long tvsim_frames_consumed_before_written (const char* pedal)
{
    tv_device* d = find_device (pedal);
    if (d == NULL)
        return -1;
    pthread_mutex_lock (&d->lock);
    long long frames = d->consumed_before_written;
    if (d->running[TV_PLAYBACK] && d->awaiting_first_write)
        frames = position_at (d, now_ns()) - d->start_frame[TV_PLAYBACK];
    pthread_mutex_unlock (&d->lock);
    return frames;
}

TV_EXPORT int tvsim_generation (const char* pedal)
{
    tv_device* d = find_device (pedal);
    if (d == NULL)
        return -1;
    pthread_mutex_lock (&d->lock);
    const int generation = d->generation;
    pthread_mutex_unlock (&d->lock);
    return generation;
}

TV_EXPORT int tvsim_open_count (const char* pedal)
{
    tv_device* d = find_device (pedal);
    if (d == NULL)
        return -1;
    pthread_mutex_lock (&d->lock);
    const int count = (d->handles[TV_PLAYBACK] != NULL) + (d->handles[TV_CAPTURE] != NULL);
    pthread_mutex_unlock (&d->lock);
    return count;
}

TV_EXPORT int tvsim_position_time (const char* pedal, long long* frame, long long* monotonicNs)
{
    tv_device* d = find_device (pedal);
    if (d == NULL)
        return -1;
    pthread_mutex_lock (&d->lock);
    const int running = d->clock_running;
    if (running)
    {
        const long long position = position_at (d, now_ns());
        if (frame != NULL)
            *frame = position;
        if (monotonicNs != NULL)
            *monotonicNs = time_of (d, position);
    }
    pthread_mutex_unlock (&d->lock);
    return running;
}

TV_EXPORT int tvsim_start_frames (const char* pedal, long long* playbackStart, long long* captureStart)
{
    tv_device* d = find_device (pedal);
    if (d == NULL)
        return -1;
    pthread_mutex_lock (&d->lock);
    if (playbackStart != NULL)
        *playbackStart = d->start_frame[TV_PLAYBACK];
    if (captureStart != NULL)
        *captureStart = d->start_frame[TV_CAPTURE];
    pthread_mutex_unlock (&d->lock);
    return 0;
}

TV_EXPORT void tvsim_reset_all (void)
{
    pthread_mutex_lock (&registry_lock);
    for (tv_device* d = registry; d != NULL; d = d->next)
    {
        pthread_mutex_lock (&d->lock);
        d->busy = 0;
        d->unplugged = 0;
        d->generation = 0;
        set_ratio (d, d->configured_ppm, now_ns());
        d->jitter_us = d->configured_jitter_us;
        pthread_mutex_unlock (&d->lock);
    }
    pthread_mutex_unlock (&registry_lock);
}
