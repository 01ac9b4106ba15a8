#include "audio/realtime.h"

#include <algorithm>
#include <cstdint>
#include <dbus/dbus.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace audio {

namespace {

// Low among real-time threads: above every normal one, below a sound server's own (PipeWire's run
// at 88 and above), and within what desktop policies hand out (20 at most).
constexpr int kPriority = 10;
// The device holds 93 ms while the thread asks: an answer later than this comes too late to wait for.
constexpr int kRtkitTimeoutMs = 50;

constexpr const char* kRtkit = "org.freedesktop.RealtimeKit1";
constexpr const char* kRtkitPath = "/org/freedesktop/RealtimeKit1";

// A property of RealtimeKit as a 64-bit integer (it has 32-bit and 64-bit ones); false on any error.
bool rtkitProperty(DBusConnection* bus, const char* name, int64_t& value) {
    DBusMessage* call =
        dbus_message_new_method_call(kRtkit, kRtkitPath, "org.freedesktop.DBus.Properties", "Get");
    if (!call)
        return false;
    const char* interface = kRtkit;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kRtkitTimeoutMs, nullptr);
    dbus_message_unref(call);
    if (!reply)
        return false;
    bool ok = false;
    DBusMessageIter args, variant;
    if (dbus_message_iter_init(reply, &args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&args, &variant);
        const int type = dbus_message_iter_get_arg_type(&variant);
        if (type == DBUS_TYPE_INT32) {
            dbus_int32_t v = 0;
            dbus_message_iter_get_basic(&variant, &v);
            value = v;
            ok = true;
        } else if (type == DBUS_TYPE_INT64) {
            dbus_int64_t v = 0;
            dbus_message_iter_get_basic(&variant, &v);
            value = v;
            ok = true;
        }
    }
    dbus_message_unref(reply);
    return ok;
}

// Asks RealtimeKit on the system bus, which desktops run to hand out real-time priority to users'
// programs, for SCHED_FIFO for the calling thread.
bool askRtkit() {
    DBusError error;
    dbus_error_init(&error);
    // A connection of our own: the program's other D-Bus users keep theirs as they are.
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    dbus_error_free(&error);
    if (!bus)
        return false;
    dbus_connection_set_exit_on_disconnect(bus, false);
    bool granted = false;
    int64_t maxPriority = 0, maxRtTime = 0;
    if (rtkitProperty(bus, "MaxRealtimePriority", maxPriority) &&
        rtkitProperty(bus, "RTTimeUSecMax", maxRtTime) && maxPriority > 0 && maxRtTime > 0) {
        // RealtimeKit serves only a process whose real-time threads are bounded: the kernel stops a
        // thread that runs longer than this without sleeping.
        const rlimit limit{static_cast<rlim_t>(maxRtTime), static_cast<rlim_t>(maxRtTime)};
        DBusMessage* call =
            setrlimit(RLIMIT_RTTIME, &limit) == 0
                ? dbus_message_new_method_call(kRtkit, kRtkitPath, kRtkit, "MakeThreadRealtime")
                : nullptr;
        if (call) {
            const dbus_uint64_t thread = static_cast<dbus_uint64_t>(syscall(SYS_gettid));
            const dbus_uint32_t priority =
                static_cast<dbus_uint32_t>(std::min<int64_t>(kPriority, maxPriority));
            dbus_message_append_args(call, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &priority,
                                     DBUS_TYPE_INVALID);
            DBusMessage* reply =
                dbus_connection_send_with_reply_and_block(bus, call, kRtkitTimeoutMs, nullptr);
            dbus_message_unref(call);
            if (reply) {
                granted = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
                dbus_message_unref(reply);
            }
        }
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return granted;
}

} // namespace

bool raiseToRealtime() {
    sched_param param{};
    param.sched_priority = kPriority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0)
        return true;
    return askRtkit();
}

} // namespace audio
