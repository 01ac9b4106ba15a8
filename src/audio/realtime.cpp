#include "audio/realtime.h"

#include <pthread.h>
#include <sched.h>

namespace audio {

namespace {
// Low among real-time threads: above every normal one, below a sound server's own (PipeWire's run
// at 88 and above), and within what desktop policies hand out (20 at most).
constexpr int kPriority = 10;
} // namespace

bool raiseToRealtime() {
    sched_param param{};
    param.sched_priority = kPriority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

} // namespace audio
