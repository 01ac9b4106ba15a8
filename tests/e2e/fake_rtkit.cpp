// Stands in for RealtimeKit on the bus named by DBUS_SYSTEM_BUS_ADDRESS (a private bus of the test):
// answers its properties, and for MakeThreadRealtime(thread, priority) prints the call, makes the
// thread SCHED_FIFO as RealtimeKit would (the test runs as root) and returns. Runs until killed.
// Usage: e2e_fake_rtkit
#include <cstdio>
#include <cstring>
#include <dbus/dbus.h>
#include <sched.h>

namespace {

constexpr const char* kName = "org.freedesktop.RealtimeKit1";

// Answers a Properties.Get call by reading its interface and property name and replying with one
// variant: RTTimeUSecMax gets int64 200000, MaxRealtimePriority gets int32 20, and any other name
// gets int32 -15. The interface string is read but never checked.
DBusMessage* property(DBusMessage* call) {
    const char* interface = nullptr;
    const char* name = nullptr;
    if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                               DBUS_TYPE_INVALID))
        return dbus_message_new_error(call, DBUS_ERROR_INVALID_ARGS, "two strings");
    DBusMessage* reply = dbus_message_new_method_return(call);
    DBusMessageIter args, variant;
    dbus_message_iter_init_append(reply, &args);
    if (std::strcmp(name, "RTTimeUSecMax") == 0) {
        const dbus_int64_t value = 200000;
        dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "x", &variant);
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT64, &value);
    } else {
        const dbus_int32_t value = std::strcmp(name, "MaxRealtimePriority") == 0 ? 20 : -15;
        dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "i", &variant);
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT32, &value);
    }
    // The variant must be closed before the reply is returned, or the reply's body is left
    // incomplete.
    dbus_message_iter_close_container(&args, &variant);
    return reply;
}

// Reads a uint64 thread id and a uint32 priority, prints them and flushes so the test reading
// stdout sees the call at once, then applies the priority.
DBusMessage* makeRealtime(DBusMessage* call) {
    dbus_uint64_t thread = 0;
    dbus_uint32_t priority = 0;
    if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &priority,
                               DBUS_TYPE_INVALID))
        return dbus_message_new_error(call, DBUS_ERROR_INVALID_ARGS, "thread and priority");
    std::printf("MakeThreadRealtime %llu %u\n", static_cast<unsigned long long>(thread), priority);
    std::fflush(stdout);
    sched_param param{};
    param.sched_priority = static_cast<int>(priority);
    // SCHED_RESET_ON_FORK keeps children of the thread from inheriting the realtime policy. On
    // failure the caller gets AccessDenied; on success an empty method return.
    if (sched_setscheduler(static_cast<pid_t>(thread), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0)
        return dbus_message_new_error(call, DBUS_ERROR_ACCESS_DENIED, "sched_setscheduler failed");
    return dbus_message_new_method_return(call);
}

} // namespace

int main() {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get(DBUS_BUS_SYSTEM, &error);
    // DO_NOT_QUEUE makes the request fail at once if the name is already owned, rather than
    // waiting in line; anything but primary ownership exits with 1.
    if (!bus || dbus_bus_request_name(bus, kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
                    DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "e2e_fake_rtkit: %s\n", error.message ? error.message : "no bus");
        return 1;
    }
    // The flushed "ready" tells the test the name is owned and calls can be made.
    std::printf("ready\n");
    std::fflush(stdout);
    // Blocks until there is traffic and returns false once the connection drops, ending with 0;
    // the inner loop drains every queued message.
    while (dbus_connection_read_write(bus, -1)) {
        while (DBusMessage* call = dbus_connection_pop_message(bus)) {
            DBusMessage* reply = nullptr;
            if (dbus_message_is_method_call(call, "org.freedesktop.DBus.Properties", "Get"))
                reply = property(call);
            else if (dbus_message_is_method_call(call, kName, "MakeThreadRealtime"))
                reply = makeRealtime(call);
            else if (dbus_message_get_type(call) == DBUS_MESSAGE_TYPE_METHOD_CALL)
                reply = dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, "not here");
            // Only method calls get replies; signals and other messages are just released.
            if (reply) {
                dbus_connection_send(bus, reply, nullptr);
                dbus_message_unref(reply);
            }
            dbus_message_unref(call);
        }
    }
    return 0;
}
