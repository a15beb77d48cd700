/*
 * Keeps one GestureState per registered parameter and wraps that parameter's changes in the host's
 * begin and end gesture calls. getOrCreateGestureState opens or extends a gesture for pedal and
 * editor changes, and closes any open gesture for every other source. The editor's mouse up ends a
 * gesture through endGesture, while a pedal gesture ends by itself when its timeout timer expires.
 * Each state runs two timers, a timeout and a hold, and checks their deadlines on every callback
 * so that an early firing is started again for the time left. The idle flag guards every begin and
 * end, so the host sees them in pairs.
 */
#include "Parameters/GestureTracker.h"

GestureTracker::GestureState::GestureState (GestureTracker& owner, juce::AudioProcessorParameter& parameterToTrack,
                                            bool shouldHold)
    : tracker (&owner),
      parameter (&parameterToTrack),
      holdEnabled (shouldHold)
{
}

GestureTracker::GestureState::~GestureState()
{
    stopTimer (timeoutTimer);
    stopTimer (holdTimer);
}

void GestureTracker::GestureState::begin (ParameterChangeSource source)
{
    // Only the first change opens a host gesture and clears the flags left from the last one.
    // Later changes in the same gesture only update the source and the timeout.
    if (idle)
    {
        holding = false;
        pendingSet = false;
        endRequested = false;
        pendingValue = 0.0f;
        idle = false;

        parameter->beginChangeGesture();

        if (holdEnabled)
        {
            holding = true;
            startAtLeast (holdTimer, holdMs);
        }
    }

    // A source change in mid-gesture is recorded. A pedal change restarts the timeout, so the
    // gesture ends timeoutMs after the last pedal change. An editor change stops the timeout, so
    // only mouse up ends the gesture.
    gestureSource = source;

    if (source == sourcePedal)
        startAtLeast (timeoutTimer, timeoutMs);
    else
        stopTimer (timeoutTimer);
}

void GestureTracker::GestureState::startAtLeast (int timerId, int milliseconds)
{
    // The deadline is kept in high-resolution milliseconds so that waitLonger can tell an early
    // firing from a real expiry.
    deadline[timerId] = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    startTimer (timerId, milliseconds);
}

bool GestureTracker::GestureState::waitLonger (int timerId)
{
    const auto remaining = deadline[timerId] - juce::Time::getMillisecondCounterHiRes();

    // Less than a millisecond left counts as expired. Otherwise the timer is restarted for the
    // rest, rounded up: 12.3 ms left starts it again at 13 ms.
    if (remaining < 1.0)
        return false;

    startTimer (timerId, (int) std::ceil (remaining));
    return true;
}

void GestureTracker::GestureState::endGesture()
{
    // A second end does nothing, so the host never gets an end without a matching begin.
    if (idle)
        return;

    parameter->endChangeGesture();
    stopTimer (timeoutTimer);
    stopTimer (holdTimer);
    holding = false;
    idle = true;
}

void GestureTracker::GestureState::timerCallback (int timerId)
{
    // An early firing only restarts the timer and changes no state.
    if ((timerId == timeoutTimer || timerId == holdTimer) && waitLonger (timerId))
        return;

    if (timerId == timeoutTimer)
    {
        stopTimer (timeoutTimer);
        endGesture();
        return;
    }

    if (timerId == holdTimer)
    {
        holding = false;
        stopTimer (holdTimer);

        // A value stored during the hold is applied now, after the begin has gone out. If the
        // editor asked to end in the meantime, the end follows the value.
        if (pendingSet)
        {
            pendingSet = false;
            parameter->setValue (pendingValue);
            parameter->sendValueChangedMessageToListeners (pendingValue);

            if (endRequested)
                endGesture();
        }
    }
}

//==============================================================================
GestureTracker::~GestureTracker()
{
    // endGesture skips idle states, so only open gestures send an end to the host.
    for (auto* state : states)
        state->endGesture();
}

void GestureTracker::addParameter (juce::AudioProcessorParameter& parameter)
{
    // A duplicate is ignored, so each parameter has at most one state. A new state takes the
    // tracker's current hold setting.
    if (findState (&parameter) == nullptr)
        states.add (new GestureState (*this, parameter, holdEnabled));
}

GestureTracker::GestureState* GestureTracker::findState (const juce::AudioProcessorParameter* parameter) const
{
    for (auto* state : states)
        if (state->parameter == parameter)
            return state;

    return nullptr;
}

void GestureTracker::setHoldEnabled (bool shouldHold)
{
    holdEnabled = shouldHold;

    for (auto* state : states)
        state->holdEnabled = shouldHold;
}

GestureTracker::GestureState* GestureTracker::getOrCreateGestureState (juce::AudioProcessorParameter* parameter,
                                                                       ParameterChangeSource source)
{
    if (parameter == nullptr)
        return nullptr;

    // A parameter that is not automatable never gets a gesture. It falls through, and any gesture
    // open on it is closed.
    if ((source == sourcePedal || source == sourceEditor) && parameter->isAutomatable())
    {
        auto* state = findState (parameter);

        if (state != nullptr)
            state->begin (source);

        return state;
    }

    if (auto* state = findState (parameter))
        state->endGesture();

    return nullptr;
}

void GestureTracker::endGesture (juce::AudioProcessorParameter* parameter, ParameterChangeSource, bool)
{
    auto* state = findState (parameter);

    // Only an open editor gesture ends here. Pedal gestures are left to their timeout.
    if (state == nullptr || state->idle || state->gestureSource != sourceEditor)
        return;

    // While a value is still held back, the end is only recorded. The hold timer then applies the
    // value and ends the gesture.
    state->endRequested = state->pendingSet;

    if (state->pendingSet)
        return;   // the end of the hold applies the value, then ends the gesture

    state->endGesture();
}
