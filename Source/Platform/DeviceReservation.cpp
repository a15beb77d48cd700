/*
 * Holds a sound card's desktop reservation over D-Bus, using libdbus on a private connection.
 * acquire() connects and requests the card's well-known bus name. If another client owns the name,
 * acquire() asks for that owner's ApplicationName and asks it to release, then retries with
 * replacement when it agrees. Once the name is ours, handleMessage is registered on the card's
 * object path, and a timer pumps the connection so incoming calls are answered on the message
 * thread. release() removes the registration and gives up the name, and the destructor then closes
 * the connection. Off Linux and BSD, acquire() reports noBus and the other calls do nothing.
 */
#include "DeviceReservation.h"

#if JUCE_LINUX || JUCE_BSD
#include <dbus/dbus.h>
#endif

namespace
{
    constexpr const char* interfaceName = "org.freedesktop.ReserveDevice1";
    // Timer period: an incoming RequestRelease can wait up to this long before it is read.
    constexpr int dispatchIntervalMs = 100;
}

// The index is appended with no padding, so card 12 gives ".Audio12".
juce::String DeviceReservation::busNameOf (int cardIndex)
{
    return juce::String (interfaceName) + ".Audio" + juce::String (cardIndex);
}

DeviceReservation::DeviceReservation (const juce::String& busAddress) : address (busAddress)
{
}

DeviceReservation::~DeviceReservation()
{
    // Gives the name back while the connection still exists. A private connection must be closed
    // before its last unref.
    release();

#if JUCE_LINUX || JUCE_BSD
    if (connection != nullptr)
    {
        dbus_connection_close (connection);
        dbus_connection_unref (connection);
    }
#endif
}

#if JUCE_LINUX || JUCE_BSD

namespace
{
    /** A call's error, freed when it goes. */
    struct ScopedError
    {
        // clang-format off
        ScopedError()    { dbus_error_init (&error); }
        ~ScopedError()   { dbus_error_free (&error); }
        // clang-format on
        DBusError error;
    };

    /** Answers what the protocol asks of an owner: RequestRelease (refused while the pedal
        streams) and the three properties. */
    DBusHandlerResult handleMessage (DBusConnection* connection, DBusMessage* message, void* context)
    {
        // Points at the deviceName member passed at registration; release() unregisters the path
        // before that member goes away with the object.
        auto& owner = *static_cast<juce::String*> (context);   // the device's name
        DBusMessage* reply = nullptr;

        if (dbus_message_is_method_call (message, interfaceName, "RequestRelease"))
        {
            // Always answers false: while the card is held, it is never handed over, whatever
            // priority the caller sends.
            dbus_bool_t released = FALSE;
            reply = dbus_message_new_method_return (message);
            dbus_message_append_args (reply, DBUS_TYPE_BOOLEAN, &released, DBUS_TYPE_INVALID);
        }
        else if (dbus_message_is_method_call (message, "org.freedesktop.DBus.Properties", "Get"))
        {
            const char* interface = nullptr;
            const char* property = nullptr;
            ScopedError e;

            // A Get call without two string arguments is not answered by this handler.
            if (! dbus_message_get_args (message, &e.error, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                         DBUS_TYPE_INVALID))
                return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

            reply = dbus_message_new_method_return (message);
            DBusMessageIter iter, variant;
            dbus_message_iter_init_append (reply, &iter);
            // The requested interface is not checked; only the property name decides the answer.
            const juce::String name (property);

            if (name == "Priority")
            {
                const dbus_int32_t value = DeviceReservation::priority;
                dbus_message_iter_open_container (&iter, DBUS_TYPE_VARIANT, "i", &variant);
                dbus_message_iter_append_basic (&variant, DBUS_TYPE_INT32, &value);
            }
            else
            {
                // Any property other than Priority and ApplicationName is answered with the device
                // name, as a string.
                const char* value = name == "ApplicationName" ? DeviceReservation::applicationName : owner.toRawUTF8();
                dbus_message_iter_open_container (&iter, DBUS_TYPE_VARIANT, "s", &variant);
                dbus_message_iter_append_basic (&variant, DBUS_TYPE_STRING, &value);
            }

            dbus_message_iter_close_container (&iter, &variant);
        }

        // Messages that neither branch recognises are passed back to libdbus unhandled.
        if (reply == nullptr)
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

        // Only queued here; the timer's read_write_dispatch writes it out.
        dbus_connection_send (connection, reply, nullptr);
        dbus_message_unref (reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
}

bool DeviceReservation::connect()
{
    // Reuses the existing connection and reports whether it is still up; a dropped connection is
    // not reopened.
    if (connection != nullptr)
        return dbus_connection_get_is_connected (connection);

    // Makes libdbus thread-aware before any connection is created.
    dbus_threads_init_default();
    ScopedError e;

    // A private connection of our own: the host's libraries may share the session bus's.
    connection = address.isNotEmpty() ? dbus_connection_open_private (address.toRawUTF8(), &e.error)
                                      : dbus_bus_get_private (DBUS_BUS_SESSION, &e.error);

    if (connection == nullptr)
        return false;

    // Never let a lost bus end the host's process (libdbus's default for bus connections).
    dbus_connection_set_exit_on_disconnect (connection, FALSE);

    // A connection opened by address is not yet a bus member, and it must register before it can
    // request names. dbus_bus_get_private registers by itself.
    if (address.isNotEmpty() && ! dbus_bus_register (connection, &e.error))
    {
        dbus_connection_close (connection);
        dbus_connection_unref (connection);
        connection = nullptr;
        return false;
    }

    return true;
}

int DeviceReservation::requestName (unsigned int flags)
{
    ScopedError e;
    // Returns libdbus's reply code, or -1 when the call itself failed, for example on a timeout;
    // acquire() treats negative codes as noBus.
    return dbus_bus_request_name (connection, busName.toRawUTF8(), flags, &e.error);
}

juce::String DeviceReservation::askHolderName()
{
    auto* call = dbus_message_new_method_call (busName.toRawUTF8(), objectPath.toRawUTF8(),
                                               "org.freedesktop.DBus.Properties", "Get");
    const char* interface = interfaceName;
    const char* property = "ApplicationName";
    dbus_message_append_args (call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);

    ScopedError e;
    // Blocks the message thread for up to callTimeoutMs; an owner that does not reply leaves the
    // name empty.
    auto* reply = dbus_connection_send_with_reply_and_block (connection, call, callTimeoutMs, &e.error);
    dbus_message_unref (call);
    juce::String name;

    if (reply != nullptr)
    {
        DBusMessageIter iter, variant;

        // A Get reply carries one variant; any other shape, or a non-string value, leaves the name
        // empty.
        if (dbus_message_iter_init (reply, &iter) && dbus_message_iter_get_arg_type (&iter) == DBUS_TYPE_VARIANT)
        {
            dbus_message_iter_recurse (&iter, &variant);

            if (dbus_message_iter_get_arg_type (&variant) == DBUS_TYPE_STRING)
            {
                const char* text = nullptr;
                dbus_message_iter_get_basic (&variant, &text);
                // Caps the other program's name at 200 characters before it is stored as the
                // holder.
                name = juce::String::fromUTF8 (text).substring (0, 200);
            }
        }

        dbus_message_unref (reply);
    }

    return name;
}

bool DeviceReservation::askToRelease()
{
    auto* call = dbus_message_new_method_call (busName.toRawUTF8(), objectPath.toRawUTF8(), interfaceName,
                                               "RequestRelease");
    // Sends our priority; the owner decides by comparing it with its own.
    const dbus_int32_t ours = priority;
    dbus_message_append_args (call, DBUS_TYPE_INT32, &ours, DBUS_TYPE_INVALID);

    ScopedError e;
    auto* reply = dbus_connection_send_with_reply_and_block (connection, call, callTimeoutMs, &e.error);
    dbus_message_unref (call);
    dbus_bool_t released = FALSE;

    if (reply != nullptr)
    {
        ScopedError argsError;

        // A reply without a boolean counts as a refusal, as does no reply at all.
        if (! dbus_message_get_args (reply, &argsError.error, DBUS_TYPE_BOOLEAN, &released, DBUS_TYPE_INVALID))
            released = FALSE;

        dbus_message_unref (reply);
    }

    return released == TRUE;
}

DeviceReservation::Result DeviceReservation::acquire (int cardIndex, const juce::String& nameOfDevice)
{
    // Drops any earlier reservation and holder text, so a repeated acquire starts anew.
    release();
    holder = {};

    if (! connect())
        return Result::noBus;

    busName = busNameOf (cardIndex);
    objectPath = "/org/freedesktop/ReserveDevice1/Audio" + juce::String (cardIndex);
    deviceName = nameOfDevice;

    // With DO_NOT_QUEUE, an owned name answers EXISTS instead of queueing us; IN_QUEUE is treated
    // the same way.
    int reply = requestName (DBUS_NAME_FLAG_DO_NOT_QUEUE);

    if (reply == DBUS_REQUEST_NAME_REPLY_EXISTS || reply == DBUS_REQUEST_NAME_REPLY_IN_QUEUE)
    {
        const auto holderName = askHolderName();

        if (! askToRelease())
        {
            // Fallback label used when the holder gave no name.
            holder = holderName.isNotEmpty() ? holderName : juce::String ("another program");
            return Result::refused;
        }

        // Retries, replacing the current owner; D-Bus allows this only if that owner permitted
        // replacement when it took the name.
        reply = requestName (DBUS_NAME_FLAG_DO_NOT_QUEUE | DBUS_NAME_FLAG_REPLACE_EXISTING);
    }

    if (reply != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER && reply != DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER)
    {
        holder = "another program";
        // A negative code means the bus call failed, not that another program holds the card.
        return reply < 0 ? Result::noBus : Result::refused;
    }

    // Static because libdbus keeps this pointer while the path is registered; only the message
    // handler is set.
    static const DBusObjectPathVTable vtable { nullptr, handleMessage, nullptr, nullptr, nullptr, nullptr };
    dbus_connection_register_object_path (connection, objectPath.toRawUTF8(), &vtable, &deviceName);
    held = true;
    // From here on, RequestRelease and property Get calls are answered on each tick.
    startTimer (dispatchIntervalMs);
    return Result::acquired;
}

void DeviceReservation::release()
{
    // Stops the timer even when nothing is held, so no dispatch runs after release.
    stopTimer();

    if (! held || connection == nullptr)
        return;

    dbus_connection_unregister_object_path (connection, objectPath.toRawUTF8());
    ScopedError e;
    // The flush writes out anything still queued, such as replies the handler sent.
    dbus_bus_release_name (connection, busName.toRawUTF8(), &e.error);
    dbus_connection_flush (connection);
    held = false;
}

// Each pass reads and writes with a zero timeout and dispatches one message. The loop repeats
// while more messages remain, so a burst is drained in one tick.
void DeviceReservation::timerCallback()
{
    // Answers the bus without waiting: what came in is handled, nothing blocks.
    if (connection != nullptr)
        while (dbus_connection_read_write_dispatch (connection, 0)
               && dbus_connection_get_dispatch_status (connection) == DBUS_DISPATCH_DATA_REMAINS)
        {
        }
}

#else

// clang-format off
bool DeviceReservation::connect()                  { return false; }
int DeviceReservation::requestName (unsigned int)  { return -1; }
juce::String DeviceReservation::askHolderName()    { return {}; }
bool DeviceReservation::askToRelease()             { return false; }
void DeviceReservation::release()                  {}
void DeviceReservation::timerCallback()            {}
// clang-format on

DeviceReservation::Result DeviceReservation::acquire (int, const juce::String&)
{
    // Without libdbus there is never a bus, so the caller opens the card unreserved.
    return Result::noBus;
}

#endif
