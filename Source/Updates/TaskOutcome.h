#pragma once

/** How a background task of the updates (a firmware download, a firmware update) ended. A task is
    running from its construction until its worker ends; its owner reads the outcome once the task
    has told its listeners it has ended. */
enum class TaskOutcome
{
    running,    ///< not ended yet (or never started)
    complete,   ///< it did what it was for
    failed,     ///< it stopped with the reason in its status text (a stop asked for included)
    timedOut    ///< the firmware update's wait for a bootloader ran out
};
