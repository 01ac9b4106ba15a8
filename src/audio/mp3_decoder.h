// MP3 through libmpg123: float output at the file's own rate and channel count.
// Where the file ends is the decoder's to say. The library trims the encoder delay and padding where
// the encoder's tag (Xing/Info with a LAME extension) puts them, as the mpg123 program does, and
// plays every frame it finds, so what reading gives is what mpg123 decodes. The length at open is an
// estimate: from the tag when its counts agree with the file, else from the file size, never more
// than the bytes can hold. A walk over every frame header on a thread of its own (on the opening
// thread when no thread can be started) then makes it exact as the library counts it, summing each
// frame's own samples (a file with frames of another version or rate is decoded through instead),
// and builds the seek index a playing stream needs. Should reading end elsewhere all the same, the
// length becomes what was read.
// Threads: read() and seek() by one thread at a time; the count runs on its own handle and hands
// over its index through `scan_` (published before `scanDone_` is set).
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
    // Null when the file holds no decodable MPEG audio. `withIndex`: hand the count's seek index to
    // the decoder (a stream read straight through needs none).
    static std::unique_ptr<Mp3Decoder> open(const std::string& path, bool withIndex);
    ~Mp3Decoder() override;

    int64_t read(float* out, int64_t frames) override;
    bool seek(int64_t frame) override;

private:
    Mp3Decoder() = default;
    void countFrames(const std::string& path);
    void count(const std::string& path);
    int64_t decodedFrames(const std::string& path);
    // Reading found the end of the frames at `position_`.
    void endFound();
    void adoptIndex();

    mpg123_handle_struct* handle_ = nullptr;
    std::string path_;
    int64_t position_ = 0;       // in frames as the library gives them (trimmed)
    bool failed_ = false;        // a decoding error ends the stream until the next seek
    bool readSinceSeek_ = false; // frames came since the last seek: position_ is where reading is
    bool indexAdopted_ = false;
    bool withIndex_ = true;

    struct ScanResult {
        std::vector<off_t> offsets;
        off_t step = 0;
        // Where each frame's samples end as reading gives them, in an MPEG-1 file whose frames all
        // have the first one's rate (empty otherwise): the library's own seek misplaces the frames
        // after a tag's count that ends before them.
        std::vector<int64_t> frameEnds;
        // Every frame has the first one's rate and size. Where not, the library's seek may land
        // anywhere, and a seek reads from the start instead while that is not far.
        bool uniform = true;
    };
    bool restart();
    bool seekByFrame(int64_t frame);
    bool skipTo(int64_t frame, int64_t most);
    std::vector<float> skipBuf_;
    ScanResult scan_;
    std::atomic<bool> scanDone_{false};
    std::atomic<bool> cancel_{false};
    std::thread scanner_;
};

} // namespace audio
