/*
 * Builds the parameter tree: each integer parameter gets a "PARAM" child holding its id and value.
 * Changes reach the listeners through updateParameter, either at once from the parameter's own
 * callback on the message thread or from the timer that polls every parameter. Parameter::set is
 * how the system writes a value, going through the gesture tracker. Tree edits made by anyone else
 * come back through valueTreePropertyChanged into set. Linked pairs report under a shared
 * controller number while their link switch is on, and an advisory section stops the partner's
 * mirrored change from being reported twice.
 */
#include "Parameters/AudioValueTreeState.h"
#include "Utilities/AdvisorySection.h"
#include "Parameters/ParameterTable.h"

//==============================================================================
AudioValueTreeState::Parameter::Parameter (const juce::String& id, const juce::String& parameterName,
                                           int controllerNumberToUse, int maximum, int defaultValue, bool partOfPreset,
                                           const juce::String& unitLabel,
                                           std::function<juce::String (int, int)> textFromValue,
                                           std::function<int (const juce::String&)> valueFromText,
                                           bool isAutomatableParameter, bool isDiscreteParameter,
                                           bool isBooleanParameter)
    : juce::AudioParameterInt (juce::ParameterID { id, 1 }, parameterName, 0, maximum, defaultValue,
                               juce::AudioParameterIntAttributes()
                                   .withLabel (unitLabel)
                                   .withStringFromValueFunction (std::move (textFromValue))
                                   .withValueFromStringFunction (std::move (valueFromText))
                                   .withAutomatable (isAutomatableParameter)
                                   .withMeta (true)),
      isPartOfPreset (partOfPreset),
      controllerNumber (controllerNumberToUse),
      maxValue (maximum),
      automatable (isAutomatableParameter),
      discrete (isDiscreteParameter),
      boolean (isBooleanParameter)
{
}

AudioValueTreeState::Parameter::~Parameter() = default;

// The values run from 0 to maxValue inclusive, so a maximum of 127 gives 128 steps.
int AudioValueTreeState::Parameter::getNumSteps() const
{
    return maxValue + 1;
}

int AudioValueTreeState::Parameter::getDefaultIntValue() const
{
    const juce::AudioProcessorParameter& asParameter = *this;   // the framework keeps the default there only
    // The default is stored normalised, so it is mapped back through the range and rounded: a
    // default of 0.5 with a maximum of 10 gives 5.
    return juce::roundToInt (getNormalisableRange().convertFrom0to1 (asParameter.getDefaultValue()));
}

float AudioValueTreeState::Parameter::toNormalised (int v) const
{
    // Out-of-range input is clamped first: with a maximum of 10, 15 gives 1.0 and -3 gives 0.0.
    return getNormalisableRange().convertTo0to1 ((float) juce::jlimit (0, maxValue, v));
}

void AudioValueTreeState::Parameter::valueChanged (int)
{
    if (onValueChanged != nullptr)
        onValueChanged();
}

void AudioValueTreeState::Parameter::set (int value, GestureTracker::ParameterChangeSource source)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());

    const auto n = toNormalised (value);
    auto* gesture = owner != nullptr ? owner->tracker.getOrCreateGestureState (this, source) : nullptr;

    // With an owner the tracker decides. While the gesture is held, the value is only recorded in
    // the gesture's pending fields, and endRequested is cleared, so no host notification happens
    // now.
    if (gesture != nullptr)
    {
        if (gesture->holding)
        {
            gesture->pendingSet = true;
            gesture->endRequested = false;
            gesture->pendingValue = n;
            return;
        }

        // Inside a gesture that is not held, the host is notified even when the value is
        // unchanged.
        setValueNotifyingHost (n);
        return;
    }

    // Without a gesture (no owner yet), the host is notified only when the normalised value
    // actually differs.
    if (! juce::approximatelyEqual (n, static_cast<juce::AudioProcessorParameter*> (this)->getValue()))
        setValueNotifyingHost (n);
}

juce::String AudioValueTreeState::Parameter::valueToText (float value, int maximumLength)
{
    if (maximumLength <= 0)
        return {};

    // Any value below 1 reads "Off". The text is cut to the limit, so a limit of 2 gives "Of".
    return juce::String (value < 1.0f ? "Off" : "On").substring (0, maximumLength);
}

int AudioValueTreeState::Parameter::textToValue (const juce::String& text)
{
    // The comparison is case-sensitive, so "on" or "ON" gives 0.
    return text == "On" ? 1 : 0;
}

//==============================================================================
AudioValueTreeState::AudioValueTreeState (const juce::Identifier& rootType) : state (rootType)
{
    // The version is stored as a property of the root, so every copied or saved state carries it.
    state.setProperty (ID::version, versionString, nullptr);
    state.addListener (this);
    // The first tick comes after 100 ms; timerCallback then adapts the interval.
    startTimer (100);
}

AudioValueTreeState::~AudioValueTreeState()
{
    // The parameters are not owned here and may already be gone (whoever owns them cuts their
    // way back into the tree before they outlive it).
    stopTimer();
    // The timer is stopped before the arrays are cleared, so no tick can walk cleared or dangling
    // parameters.
    state.removeListener (this);
    listeners.clear();
    parameters.clear();
}

void AudioValueTreeState::addParameter (Parameter* p)
{
    jassert (p != nullptr && ! parameters.contains (p));

    // The callback captures this and p, so it must not run after the tree is gone.
    p->onValueChanged = [this, p]
    {
        // Host changes may arrive on any thread; those are picked up by the timer.
        if (juce::MessageManager::existsAndIsLockedByCurrentThread())
            updateParameter (p);
    };

    juce::ValueTree child (ID::PARAM);
    child.setProperty (ID::id, p->paramID, nullptr);
    child.setProperty (ID::value, p->get(), nullptr);
    state.appendChild (child, nullptr);

    // The tree child already mirrors the current value: start from it, so that the first tick
    // does not report thirteen "changes" that nobody made (which would mark a freshly loaded
    // program modified and send every value to the pedal).
    p->lastValue = p->get();
    p->owner = this;
    p->valueTree = child;
    parameters.add (p);

    // Only automatable parameters are known to the tracker; for the others, set finds no gesture
    // and takes the plain path.
    if (p->isAutomatable())
        tracker.addParameter (*p);
}

void AudioValueTreeState::linkParameters (Parameter* link, Parameter* first, Parameter* second,
                                          int sharedControllerNumber)
{
    jassert (link != nullptr && first != nullptr && second != nullptr);
    // The link must be a switch and not itself a linked member. Each member may belong to one pair
    // only.
    jassert (link->isBoolean() && link->sharedControllerNumber == -1);
    jassert (first->linkParameter == nullptr && second->linkParameter == nullptr);

    first->linkParameter = second->linkParameter = link;
    first->partnerParameter = second;
    second->partnerParameter = first;
    // Both members get the same shared number. A pair given -1, like the DAC pair, reports -1 as
    // its controller while its link is on.
    first->sharedControllerNumber = second->sharedControllerNumber = sharedControllerNumber;
}

AudioValueTreeState::Parameter* AudioValueTreeState::getParameter (juce::StringRef id) const
{
    for (auto* p : parameters)
        if (p->paramID == id)
            return p;

    return nullptr;
}

void AudioValueTreeState::addListener (Listener* listener)
{
    listeners.add (listener);
}

void AudioValueTreeState::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

bool AudioValueTreeState::updateParameter (Parameter* p)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());

    // A held section means an update is already in progress, as during the partner mirroring
    // below. The nested call returns without reporting.
    if (AdvisorySection::isHeld (updateSection))
        return false;

    const int v = p->get();

    // lastValue makes each integer value reported once, however many raw changes (or timer ticks)
    // led to it.
    if (v == p->lastValue)
        return false;

    // Writes made here exclude the tree's own listener: they mirror the parameter, they are not
    // a change coming from the tree (which would end the gesture that is driving them).
    p->lastValue = v;
    p->valueTree.setPropertyExcludingListener (this, ID::value, v, nullptr);
    int controller = p->controllerNumber;

    // The shared controller is used only while the link switch is on; otherwise the parameter
    // reports its own number.
    if (auto* link = p->linkParameter; link != nullptr && link->get() != 0)
    {
        auto* partner = p->partnerParameter;
        jassert (partner != nullptr && partner->sharedControllerNumber == p->sharedControllerNumber);

        // The section stays held while partner->set runs, so the partner's own callback re-enters
        // updateParameter and stops at the check above.
        const AdvisorySection section (updateSection);
        controller = p->sharedControllerNumber;

        // Setting the partner's lastValue first also keeps the next tick from reporting it.
        // Example: with the link on, moving the left ADC to 40 sets the right one to 40, and
        // listeners hear only (left, 40, shared number).
        if (partner != nullptr && partner->lastValue != v)
        {
            partner->lastValue = v;
            partner->set (v, GestureTracker::sourceOther);
            partner->valueTree.setPropertyExcludingListener (this, ID::value, v, nullptr);
        }
    }

    listeners.call ([p, v, controller] (Listener& l) { l.parameterChanged (p, v, controller); });

    return true;
}

bool AudioValueTreeState::updateParameters()
{
    bool any = false;

    // The |= operator does not short-circuit, so every parameter is visited even after the first
    // change.
    for (auto* p : parameters)
        any |= updateParameter (p);

    // Extra parameters are polled on every pass as well, and any change they report also counts
    // toward the timer's fast rate.
    listeners.call ([&any] (Listener& l) { any |= l.updateExtraParameters(); });

    return any;
}

juce::ValueTree AudioValueTreeState::copyState()
{
    // Flushes changes made off the message thread that no tick has picked up yet, so the copy
    // holds the current values.
    updateParameters();
    return state.createCopy();
}

void AudioValueTreeState::timerCallback()
{
    if (updateParameters())
    {
        // While changes keep arriving, the poll stays at 20 ms.
        startTimer (20);
        return;
    }

    const int t = getTimerInterval();
    // When idle, the interval backs off by 20 ms per tick: 20 becomes 50, then 70, 90 and so on up
    // to 500, where min(500, 480) + 20 keeps it at 500.
    startTimer (t < 30 ? 50 : juce::jmin (t, 480) + 20);
}

void AudioValueTreeState::valueTreePropertyChanged (juce::ValueTree& child, const juce::Identifier&)
{
    const auto id = child.getProperty (ID::id).toString();

    // Children without an id, such as the root holding the version, are not parameters and are
    // ignored.
    if (id.isEmpty())
        return;

    // Any property change on a PARAM child is pushed into its parameter. Writes from
    // updateParameter exclude this listener, so they do not echo back here.
    if (auto* p = getParameter (id))
        p->set ((int) child.getProperty (ID::value), GestureTracker::sourceOther);
}

void AudioValueTreeState::addParametersFromTable (const std::function<void (Parameter*, bool host)>& adopt)
{
    namespace Ids = ParameterIds;

    for (const auto& row : ParameterTable::rows)
    {
        std::function<juce::String (int, int)> toText;
        std::function<int (const juce::String&)> fromText;

        // Only switches get the On/Off text functions. Other rows pass null functions and use the
        // framework's numeric text.
        if (row.isSwitch)
        {
            toText = [] (int value, int maximumLength)
            { return Parameter::valueToText ((float) value, maximumLength); };
            fromText = [] (const juce::String& text) { return Parameter::textToValue (text); };
        }

        auto* p = new Parameter (row.id, row.name, row.controller, row.maxValue, row.defaultValue, row.partOfPreset, {},
                                 std::move (toText), std::move (fromText), row.host, row.isSwitch, row.isSwitch);
        // Ownership goes to adopt before the tree registers the parameter; the tree itself never
        // deletes it.
        adopt (p, row.host);
        addParameter (p);
    }

    // The ADC pair shares a real controller while linked. The DAC pair is linked with -1, so its
    // linked changes carry no controller number.
    linkParameters (getParameter (Ids::adcLink), getParameter (Ids::adcLeft), getParameter (Ids::adcRight),
                    PedalProtocol::adcLinkedController);
    linkParameters (getParameter (Ids::dacLink), getParameter (Ids::dacLeft), getParameter (Ids::dacRight), -1);
}
