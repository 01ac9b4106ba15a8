#include "audio/engine.h"
#include "audio/mixer.h"
#include "audio/output.h"

#include <algorithm>

namespace audio {

bool VirtualOutput::start(Mixer& mixer, int rate) {
    mixer_ = &mixer;
    rate_ = rate;
    return true;
}

void VirtualOutput::stop() {
    mixer_ = nullptr;
}

void VirtualOutput::advance(int64_t frames, Engine& engine) {
    if (!mixer_)
        return;
    while (frames > 0) {
        const int n = static_cast<int>(std::min<int64_t>(frames, kPeriod));
        engine.topUpAll();
        const size_t at = captured_.size();
        captured_.resize(at + static_cast<size_t>(n) * 2);
        mixer_->render(captured_.data() + at, n);
        frames -= n;
    }
}

} // namespace audio
