// MP3 through libmpg123: float output at the file's own rate and channel count.
// Length and gapless trim: the encoder's tag (Xing/Info with a LAME extension) is believed only when
// it agrees with the file: its frame count is what its byte count holds (at the stream's constant bit
// rate for "Info", between the smallest and the largest frames for "Xing"), its byte count ends within
// a few frames of the file's frames, and no frame of the same stream follows, past any ID3 or APE tags
// there. Then the length is exact at open and the encoder delay and padding are cut. Otherwise (no
// tag, a tag that lies, a truncated file, files joined end to end) every frame is played, the encoder
// delay of a tag at the start is still cut, and a frame count on a thread of its own makes the length
// exact while the stream already plays (on the opening thread when no thread can be started); until
// then the length is an estimate from the file size, never more than the bytes can hold. The same
// thread builds the seek index a playing stream needs.
// Threads: read() and seek() by one thread at a time; the count runs on its own handle and hands
// over its index through `scan_` (published before `scanDone_` is set). The length is published
// before its exact flag, so readers load the flag first.
#pragma once

#include "audio/decoder.h"

#include <atomic>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct mpg123_handle_struct;

namespace audio {

class Mp3Decoder final : public Decoder {
public:
    // Null when the file holds no decodable MPEG audio. `withIndex`: build the seek index in the
    // background even when the tag already gives the exact length.
    static std::unique_ptr<Mp3Decoder> open(const std::string& path, bool withIndex);
    ~Mp3Decoder() override;

    int64_t read(float* out, int64_t frames) override;
    bool seek(int64_t frame) override;

private:
    Mp3Decoder() = default;
    void countFrames(const std::string& path);
    void count(const std::string& path);
    void adoptIndex();

    mpg123_handle_struct* handle_ = nullptr;
    int64_t startTrim_ = 0; // decoder output samples cut at the start (encoder and decoder delay)
    int64_t position_ = 0;  // in trimmed frames
    bool failed_ = false;   // a decoding error ends the stream until the next seek
    bool indexAdopted_ = false;

    struct ScanResult {
        std::vector<off_t> offsets;
        off_t step = 0;
    };
    ScanResult scan_;
    std::atomic<bool> scanDone_{false};
    std::atomic<bool> cancel_{false};
    std::thread scanner_;
};

} // namespace audio
