/*
 * Tests DeviceReservation against a dbus-daemon that each test fixture starts and stops.
 * HoldingServer plays another process that owns the card's bus name. It answers RequestRelease
 * with yes or no as told, and answers every other call with the variant string "PipeWire". The
 * first test checks acquire against no owner, an owner that lets go and an owner that refuses. The
 * second test checks that a held reservation refuses another program's request and frees the name
 * on release(). The third checks that an unreachable bus gives noBus.
 */
#include "MessageThreadTest.h"
#include "Platform/DeviceReservation.h"
#include <dbus/dbus.h>
#include <atomic>
#include <thread>

namespace
{
    // The one card number used by both sides: DeviceReservation::busNameOf (card) and the
    // "/org/freedesktop/ReserveDevice1/Audio7" object path must agree between the server and the
    // reservation.
    constexpr int card = 7;

    /** A bus of the test's own: a dbus-daemon started for the fixture and stopped with it. */
    struct PrivateBus
    {
        PrivateBus()
        {
            juce::ChildProcess daemon;

            if (! daemon.start ("dbus-daemon --session --fork --print-address=1 --print-pid=1"))
                return;

            juce::StringArray lines;
            lines.addLines (daemon.readAllProcessOutput().trim());

            if (lines.size() >= 2)
            {
                address = lines[0].trim();
                // The pid of the forked daemon, not of the ChildProcess, which has already exited.
                pid = lines[1].trim().getIntValue();
            }
        }

        ~PrivateBus()
        {
            // The guard keeps a failed parse (pid 0) from calling kill (0, ...), which would
            // signal the test's whole process group.
            if (pid > 0)
                ::kill (pid, SIGTERM);
        }

        juce::String address;
        int pid = 0;
    };

    /** A sound server holding the card: owns its name, answers RequestRelease as told (and gives
        the name up when it agrees), calls itself "PipeWire". Runs on a thread of its own, as a
        server in another process would. */
    class HoldingServer
    {
    public:
        HoldingServer (const juce::String& address, bool agrees) : agreesToRelease (agrees)
        {
            DBusError e;
            dbus_error_init (&e);
            connection = dbus_connection_open_private (address.toRawUTF8(), &e);
            // Keeps a closed connection or a vanished daemon from ending the test process.
            dbus_connection_set_exit_on_disconnect (connection, FALSE);
            dbus_bus_register (connection, &e);
            // DO_NOT_QUEUE makes the request fail at once if the name is owned, instead of waiting
            // in line. ALLOW_REPLACEMENT lets a client that asks to replace the owner take the
            // name.
            dbus_bus_request_name (connection, DeviceReservation::busNameOf (card).toRawUTF8(),
                                   DBUS_NAME_FLAG_DO_NOT_QUEUE | DBUS_NAME_FLAG_ALLOW_REPLACEMENT, &e);
            dbus_error_free (&e);

            // Only the message function is set. The table is static so that it outlives the
            // registration, and `this` comes back as the context in handle().
            static const DBusObjectPathVTable vtable { nullptr, handle, nullptr, nullptr, nullptr, nullptr };
            dbus_connection_register_object_path (
                connection, ("/org/freedesktop/ReserveDevice1/Audio" + juce::String (card)).toRawUTF8(), &vtable, this);
            // read_write_dispatch blocks for at most 20 ms, so the loop sees `stop` within about
            // 20 ms. The destructor sets stop and joins before closing, because the thread uses
            // the connection until then.
            thread = std::thread (
                [this]
                {
                    while (! stop.load())
                        dbus_connection_read_write_dispatch (connection, 20);
                });
        }

        ~HoldingServer()
        {
            stop = true;
            thread.join();
            dbus_connection_close (connection);
            dbus_connection_unref (connection);
        }

        // True only when the bus reports this connection's unique name as the card name's owner.
        // ownerOfTheCard gives "" when no one owns it.
        bool ownsTheCard()
        {
            return dbus_bus_get_unique_name (connection) != nullptr
                && juce::String (dbus_bus_get_unique_name (connection)) == ownerOfTheCard (connection);
        }

        /** Asks the card's owner to release it, as another program would; returns its answer. */
        static int requestRelease (DBusConnection* from)
        {
            auto* call = dbus_message_new_method_call (DeviceReservation::busNameOf (card).toRawUTF8(),
                                                       ("/org/freedesktop/ReserveDevice1/Audio" + juce::String (card))
                                                           .toRawUTF8(),
                                                       "org.freedesktop.ReserveDevice1", "RequestRelease");
            dbus_int32_t priority = 100;
            dbus_message_append_args (call, DBUS_TYPE_INT32, &priority, DBUS_TYPE_INVALID);
            DBusError e;
            dbus_error_init (&e);
            // Waits up to 2000 ms. It returns -1 on an error or timeout, 0 for a refusal and 1 for
            // a release, so -2 stays free as the "no answer yet" mark in the second test.
            auto* reply = dbus_connection_send_with_reply_and_block (from, call, 2000, &e);
            dbus_message_unref (call);
            dbus_error_free (&e);
            dbus_bool_t released = FALSE;

            if (reply == nullptr)
                return -1;

            dbus_message_get_args (reply, nullptr, DBUS_TYPE_BOOLEAN, &released, DBUS_TYPE_INVALID);
            dbus_message_unref (reply);
            return released ? 1 : 0;
        }

        static juce::String ownerOfTheCard (DBusConnection* c)
        {
            auto* call = dbus_message_new_method_call ("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "GetNameOwner");
            const auto name = DeviceReservation::busNameOf (card);
            const char* text = name.toRawUTF8();
            dbus_message_append_args (call, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
            // With no owner, GetNameOwner answers with an error, reply is null and the result
            // stays "". The second test relies on that to see the name freed.
            auto* reply = dbus_connection_send_with_reply_and_block (c, call, 2000, nullptr);
            dbus_message_unref (call);
            const char* owner = nullptr;
            juce::String result;

            if (reply != nullptr && dbus_message_get_args (reply, nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID))
                result = owner;

            if (reply != nullptr)
                dbus_message_unref (reply);

            return result;
        }

        DBusConnection* connection = nullptr;

    private:
        // Answers every call that reaches the registered path with a method return. A
        // RequestRelease gets the boolean; any other call gets the variant string that the refused
        // case expects back from getHolder().
        static DBusHandlerResult handle (DBusConnection* c, DBusMessage* message, void* context)
        {
            auto& self = *static_cast<HoldingServer*> (context);
            auto* reply = dbus_message_new_method_return (message);

            if (dbus_message_is_method_call (message, "org.freedesktop.ReserveDevice1", "RequestRelease"))
            {
                dbus_bool_t answer = self.agreesToRelease ? TRUE : FALSE;
                dbus_message_append_args (reply, DBUS_TYPE_BOOLEAN, &answer, DBUS_TYPE_INVALID);

                if (self.agreesToRelease)   // closes the card, as a sound server does, and lets go
                    dbus_bus_release_name (c, DeviceReservation::busNameOf (card).toRawUTF8(), nullptr);
            }
            else
            {
                DBusMessageIter iter, variant;
                dbus_message_iter_init_append (reply, &iter);
                const char* name = "PipeWire";
                dbus_message_iter_open_container (&iter, DBUS_TYPE_VARIANT, "s", &variant);
                dbus_message_iter_append_basic (&variant, DBUS_TYPE_STRING, &name);
                dbus_message_iter_close_container (&iter, &variant);
            }

            // The reply goes out after the name has been released, so a requester that reads
            // "true" can take the name at once.
            dbus_connection_send (c, reply, nullptr);
            dbus_message_unref (reply);
            return DBUS_HANDLER_RESULT_HANDLED;
        }

        bool agreesToRelease;
        std::atomic<bool> stop { false };
        std::thread thread;
    };
}

// `bus` is built before SetUp runs, so an empty address means the daemon could not be started.
class DeviceReservationTest : public MessageThreadTest
{
protected:
    void SetUp() override
    {
        if (bus.address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon to start";
    }

    PrivateBus bus;
};

TEST_F (DeviceReservationTest, TheCardIsTakenFreeOrFromAServerThatLetsGoAndRefusedByOneThatKeepsIt)
{
    struct Case
    {
        const char* what;
        // -1 means no server, 1 a server that agrees to release, 0 one that refuses.
        int holder;
        DeviceReservation::Result result;
        const char* named;
    };
    const Case cases[] = { // clang-format off
        { "no holder",              -1, DeviceReservation::Result::acquired, "" },
        { "a server that lets go",   1, DeviceReservation::Result::acquired, "" },
        { "a server that keeps it",  0, DeviceReservation::Result::refused,  "PipeWire" } };
    // clang-format on

    for (auto& c : cases)
    {
        // One server per case, destroyed at the end of the iteration, so its name does not carry
        // into the next case.
        std::unique_ptr<HoldingServer> server;

        if (c.holder >= 0)
            server = std::make_unique<HoldingServer> (bus.address, c.holder == 1);

        DeviceReservation reservation (bus.address);
        EXPECT_EQ (reservation.acquire (card, "TVL-1A2B"), c.result) << c.what;
        EXPECT_EQ (reservation.getHolder(), c.named) << c.what;
        EXPECT_EQ (reservation.isHeld(), c.result == DeviceReservation::Result::acquired) << c.what;

        // A server that agreed has given up the name; one that refused still owns it.
        if (server != nullptr)
            EXPECT_EQ (server->ownsTheCard(), c.result == DeviceReservation::Result::refused) << c.what;
    }
}

TEST_F (DeviceReservationTest, WhileHeldTheCardIsKeptAndAfterwardsItIsFree)
{
    DeviceReservation reservation (bus.address);
    ASSERT_EQ (reservation.acquire (card, "TVL-1A2B"), DeviceReservation::Result::acquired);

    // Another program asks, from a thread of its own: the message thread answers, and keeps it.
    HoldingServer other (bus.address, false);   // its own request for the name fails: we own it
    // -2 is a value requestRelease never returns, so it marks "not answered yet".
    std::atomic<int> answer { -2 };
    // The blocking call runs on its own thread because the reservation answers on the message
    // thread, which only pumpUntil below runs; asking from this thread would wait on itself.
    std::thread asking ([&] { answer = HoldingServer::requestRelease (other.connection); });
    EXPECT_TRUE (pumpUntil ([&] { return answer.load() != -2; }, 3000));
    asking.join();
    // 0 is the refusal requestRelease returns.
    EXPECT_EQ (answer.load(), 0);
    EXPECT_TRUE (reservation.isHeld());

    reservation.release();
    // `other` asked with DO_NOT_QUEUE and is not waiting in line, so after release the name has no
    // owner at all.
    EXPECT_EQ (HoldingServer::ownerOfTheCard (other.connection), "") << "the name is free again";
}

TEST (DeviceReservation, WithoutABusNothingIsReservedAndNothingWaits)
{
    // No daemon is started here, and nothing listens at this path.
    DeviceReservation reservation ("unix:path=/nonexistent/thornvale-bus");
    EXPECT_EQ (reservation.acquire (card, "TVL-1A2B"), DeviceReservation::Result::noBus);
    EXPECT_FALSE (reservation.isHeld());
}
