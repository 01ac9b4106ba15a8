#include "audio/mp3_decoder.h"

#include "audio/test_hooks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mpg123.h>
#include <mutex>
#include <system_error>

namespace audio {
namespace {

// The decoder's own delay behind the encoder's: the library's trim adds it to the encoder delay.
constexpr int64_t kDecoderDelay = 529;
// How far a seek may read on to its frame, where the library's seek fell short of it.
constexpr int64_t kMostSkipped = 1 << 18;
// Frames that must decode one after another before bytes count as MP3: stray sync words in other
// data rarely chain even twice.
constexpr int kProbeFrames = 4;

// mpg123_init is a no-op since API 46 but older libraries need it once before any handle.
bool initLibrary() {
    static const bool ok = mpg123_init() == MPG123_OK;
    return ok;
}

struct HandleCloser {
    void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};
using Handle = std::unique_ptr<mpg123_handle, HandleCloser>;

// The decoder and the frame count open the file alike, so they see the same frames and trim them
// alike. The library's own gapless trim and resync are what the mpg123 program uses: it reads the
// encoder's tag, skips junk and broken frames within its bounds, and never stops at a count.
Handle openHandle(const std::string& path) {
    if (!initLibrary())
        return nullptr;
    int err = MPG123_OK;
    Handle h(mpg123_new(nullptr, &err));
    if (!h)
        return nullptr;
    mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    mpg123_param(h.get(), MPG123_REMOVE_FLAGS, MPG123_IGNORE_STREAMLENGTH | MPG123_NO_FRANKENSTEIN, 0.0);
    // Float output at any rate; mpg123_open_fixed would read the whole file at open to check that
    // the channel count never changes.
    if (mpg123_format_none(h.get()) != MPG123_OK ||
        mpg123_format2(h.get(), 0, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) != MPG123_OK ||
        mpg123_open(h.get(), path.c_str()) != MPG123_OK)
        return nullptr;
    return h;
}

// One fixed output format for the whole file: the first frame's rate and channel count, so a later
// frame with another channel count is mixed to it rather than changing the layout under the reader.
bool fixFormat(mpg123_handle* h, long rate, int channels) {
    return mpg123_format_none(h) == MPG123_OK &&
           mpg123_format(h, rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32) ==
               MPG123_OK;
}

// A handle set up as open() sets up the decoder's: the format read first (so a tag frame is taken
// as one), then fixed to the decoder's.
Handle countingHandle(const std::string& path, const SourceFormat& f) {
    Handle h = openHandle(path);
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (!h || mpg123_getformat(h.get(), &rate, &channels, &encoding) != MPG123_OK ||
        !fixFormat(h.get(), f.rate, f.channels))
        return nullptr;
    return h;
}

// ---- The encoder's tag ----

uint32_t be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct FrameHeader {
    bool valid = false;
    int version = 0; // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
    int layer = 0;
    int bitrateIndex = 0; // 0: free format
    int rateIndex = 0;
    bool padding = false;
    bool mono = false;
    bool crc = false;
};

FrameHeader parseHeader(const unsigned char* p) {
    FrameHeader h;
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return h;
    const int v = (p[1] >> 3) & 3;
    const int l = (p[1] >> 1) & 3;
    h.bitrateIndex = p[2] >> 4;
    h.rateIndex = (p[2] >> 2) & 3;
    if (v == 1 || l == 0 || h.bitrateIndex == 15 || h.rateIndex == 3)
        return h;
    h.version = v == 3 ? 1 : v == 2 ? 2 : 3;
    h.layer = 4 - l;
    h.padding = (p[2] & 2) != 0;
    h.mono = (p[3] >> 6) == 3;
    h.crc = (p[1] & 1) == 0;
    h.valid = true;
    return h;
}

bool sameStream(const FrameHeader& a, const FrameHeader& b) {
    return a.valid && b.valid && a.version == b.version && a.layer == b.layer && a.rateIndex == b.rateIndex;
}

// Layer III only (the encoder's tag is a layer III frame): bit rates in kbit/s by index, for MPEG-1
// and for MPEG-2 and 2.5; sample rates by version and index.
constexpr int kLayer3Kbps[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
constexpr int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

int kbpsOf(const FrameHeader& h, int bitrateIndex) {
    return kLayer3Kbps[h.version == 1 ? 0 : 1][bitrateIndex];
}

// The mean size in bytes of layer III frames at `kbps` (the padding byte comes and goes to keep it).
double meanFrameBytes(const FrameHeader& h, int kbps) {
    return (h.version == 1 ? 144000.0 : 72000.0) * kbps / kRates[h.version - 1][h.rateIndex];
}

// The smallest and the largest layer III frame of this stream's version and rate.
double smallestFrameBytes(const FrameHeader& h) {
    return std::floor(meanFrameBytes(h, kbpsOf(h, 1)));
}
double largestFrameBytes(const FrameHeader& h) {
    return std::floor(meanFrameBytes(h, kbpsOf(h, 14))) + 1;
}

// How far a count read from a tag may be from what the file holds, in frames.
constexpr int kSlackFrames = 4;

struct Tag {
    bool present = false;
    int64_t start = 0;   // file offset of the tag frame, or of the first frame when there is no tag
    int64_t frames = -1; // audio frames it counts, -1 when not given
    int64_t bytes = -1;  // bytes of the stream from the tag frame on, -1 when not given
    int delay = -1;      // encoder delay and padding from the LAME extension, -1 when absent
    int padding = -1;
    bool vbr = false; // "Xing"; "Info" marks constant bit rate
    FrameHeader header;
};

std::vector<unsigned char> readAt(std::ifstream& in, int64_t offset, size_t n) {
    std::vector<unsigned char> b(n);
    in.clear();
    in.seekg(offset);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    b.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    return b;
}

// What follows an ID3v2 tag's 10-byte header at `p`: its syncsafe size, and its footer if it has one.
int64_t id3v2BodySize(const unsigned char* p) {
    const int64_t size = (int64_t{p[6]} & 0x7F) << 21 | (int64_t{p[7]} & 0x7F) << 14 |
                         (int64_t{p[8]} & 0x7F) << 7 | (int64_t{p[9]} & 0x7F);
    return size + ((p[5] & 0x10) ? 10 : 0);
}

// The Xing/Info frame where the stream starts (after an ID3v2 tag), if there is one.
Tag readTag(std::ifstream& in) {
    Tag tag;
    int64_t at = 0;
    auto id3 = readAt(in, 0, 10);
    if (id3.size() == 10 && std::memcmp(id3.data(), "ID3", 3) == 0)
        at = 10 + id3v2BodySize(id3.data());
    tag.start = at;
    const auto b = readAt(in, at, 512);
    if (b.size() < 4)
        return tag;
    const FrameHeader h = parseHeader(b.data());
    if (!h.valid || h.layer != 3)
        return tag;
    const size_t side = h.version == 1 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
    size_t p = 4 + (h.crc ? 2 : 0) + side;
    if (b.size() < p + 8 || (std::memcmp(&b[p], "Xing", 4) != 0 && std::memcmp(&b[p], "Info", 4) != 0))
        return tag;
    tag.present = true;
    tag.header = h;
    tag.vbr = std::memcmp(&b[p], "Xing", 4) == 0;
    const uint32_t flags = be32(&b[p + 4]);
    p += 8;
    if ((flags & 1) && b.size() >= p + 4) {
        tag.frames = be32(&b[p]);
        p += 4;
    }
    if ((flags & 2) && b.size() >= p + 4) {
        tag.bytes = be32(&b[p]);
        p += 4;
    }
    p += (flags & 4) ? 100 : 0;
    p += (flags & 8) ? 4 : 0;
    // The LAME extension: a 9-byte encoder name, then delay and padding as two 12-bit numbers at 21.
    if (b.size() >= p + 24 && (std::memcmp(&b[p], "LAME", 4) == 0 || std::memcmp(&b[p], "Lavc", 4) == 0 ||
                               std::memcmp(&b[p], "Lavf", 4) == 0)) {
        tag.delay = b[p + 21] << 4 | b[p + 22] >> 4;
        tag.padding = (b[p + 22] & 0x0F) << 8 | b[p + 23];
    }
    return tag;
}

// Where the MPEG data ends: the file's end less an ID3v1 tag and an APE tag behind the frames.
int64_t streamEnd(std::ifstream& in, int64_t fileSize) {
    int64_t end = fileSize;
    if (end >= 128) {
        const auto t = readAt(in, end - 128, 3);
        if (t.size() == 3 && std::memcmp(t.data(), "TAG", 3) == 0)
            end -= 128;
    }
    if (end >= 32) {
        const auto a = readAt(in, end - 32, 32);
        if (a.size() == 32 && std::memcmp(a.data(), "APETAGEX", 8) == 0) {
            const int64_t size = a[12] | a[13] << 8 | a[14] << 16 | int64_t{a[15]} << 24;
            const bool hasHeader = (a[23] & 0x80) != 0;
            end -= std::min(end, size + (hasHeader ? 32 : 0));
        }
    }
    return end;
}

uint32_t le32(const unsigned char* p) {
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// Where the frames may go on from `at`: past any ID3v1, ID3v2 and APE tags there, as files joined
// end to end carry them between their frames.
int64_t skipTags(std::ifstream& in, int64_t at, int64_t end) {
    for (int tags = 0; tags < 16 && at < end; ++tags) {
        const auto b = readAt(in, at, 32);
        if (b.size() >= 10 && std::memcmp(b.data(), "ID3", 3) == 0) {
            at += 10 + id3v2BodySize(b.data());
        } else if (b.size() >= 3 && std::memcmp(b.data(), "TAG", 3) == 0) {
            at += 128;
        } else if (b.size() == 32 && std::memcmp(b.data(), "APETAGEX", 8) == 0) {
            const bool isHeader = (b[23] & 0x20) != 0; // a header is followed by the items and the footer
            at += 32 + (isHeader ? int64_t{le32(&b[12])} : 0);
        } else {
            break;
        }
    }
    return at;
}

// True when the tag's frame count is what its byte count holds: at constant bit rate ("Info") within
// a few frames of those bytes at the bit rate of the first audio frame; at variable bit rate ("Xing")
// no more frames than the bytes hold at the smallest frame size, and no fewer than at the largest.
// A count that fails this is a lie or damage, and is not even good for an estimate.
bool tagCountsAgree(std::ifstream& in, const Tag& tag) {
    if (!tag.present || tag.frames <= 0 || tag.bytes <= 0 || tag.header.layer != 3)
        return false;
    const auto bytes = static_cast<double>(tag.bytes);
    const auto frames = static_cast<double>(tag.frames);
    if (tag.vbr)
        return frames <= bytes / smallestFrameBytes(tag.header) + kSlackFrames &&
               frames >= bytes / largestFrameBytes(tag.header) - kSlackFrames;
    if (tag.header.bitrateIndex == 0)
        return false; // free format: no size to go by
    const int64_t tagFrame =
        static_cast<int64_t>(meanFrameBytes(tag.header, kbpsOf(tag.header, tag.header.bitrateIndex))) +
        (tag.header.padding ? 1 : 0);
    const auto next = readAt(in, tag.start + tagFrame, 4);
    if (next.size() < 4)
        return false;
    const FrameHeader first = parseHeader(next.data());
    if (!sameStream(first, tag.header) || first.bitrateIndex == 0)
        return false;
    const double held =
        (bytes - static_cast<double>(tagFrame)) / meanFrameBytes(first, kbpsOf(first, first.bitrateIndex));
    return std::abs(frames - held) <= kSlackFrames;
}

// True when the tag (whose counts agree) counts the frames this file holds: its bytes are all there
// and end within a few frames of the frames' end, and no further frame of the same stream follows
// them, past any tags there (as when another file was joined on).
bool tagDescribesFile(std::ifstream& in, const Tag& tag, int64_t end) {
    const int64_t tagEnd = tag.start + tag.bytes;
    if (tagEnd > end || static_cast<double>(end - tagEnd) > kSlackFrames * largestFrameBytes(tag.header))
        return false;
    const int64_t next = skipTags(in, tagEnd, end);
    if (next >= end)
        return true;
    const auto b = readAt(in, next, 4);
    return b.size() < 4 || !sameStream(parseHeader(b.data()), tag.header);
}

// The most decoder output samples `bytes` of this stream can hold: every frame at its smallest
// (the lowest bit rate of the first frame's version and layer; 24 bytes, the smallest of all, when
// that cannot be had). No length read from or estimated for the file goes beyond this.
int64_t mostSamples(mpg123_handle* h, int64_t bytes, int64_t spf) {
    double smallest = 24.0;
    mpg123_frameinfo info{};
    if (mpg123_info(h, &info) == MPG123_OK && info.rate > 0) {
        const bool v1 = info.version == MPG123_1_0;
        const double rate = static_cast<double>(info.rate);
        if (info.layer == 1)
            smallest = 4.0 * std::floor(12000.0 * 32 / rate);
        else if (info.layer == 2)
            smallest = std::floor(144000.0 * (v1 ? 32 : 8) / rate);
        else
            smallest = std::floor((v1 ? 144000.0 : 72000.0) * (v1 ? 32 : 8) / rate);
        smallest = std::max(smallest, 24.0);
    }
    return (static_cast<int64_t>(static_cast<double>(bytes) / smallest) + 1) * spf;
}

// ---- Test hook: holding the frame counts back ----

std::mutex g_holdMutex;
std::condition_variable g_holdChanged;
bool g_hold = false;

// ---- Test hooks: failing thread starts, and a step between the loads of the length ----

std::atomic<bool> g_failThreadStarts{false};

std::atomic<bool> g_betweenSet{false};
std::mutex g_betweenMutex;
std::function<void()> g_between;

void betweenLengthLoads() {
    if (!g_betweenSet.load(std::memory_order_acquire))
        return;
    std::function<void()> step;
    {
        std::lock_guard lock(g_betweenMutex);
        step = std::move(g_between);
        g_between = nullptr;
        g_betweenSet.store(false, std::memory_order_release);
    }
    if (step)
        step();
}

} // namespace

std::unique_ptr<Mp3Decoder> Mp3Decoder::open(const std::string& path, bool withIndex) {
    Handle h = openHandle(path);
    if (!h)
        return nullptr;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(h.get(), &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1 ||
        channels > 2 || encoding != MPG123_ENC_FLOAT_32 || !fixFormat(h.get(), rate, channels))
        return nullptr;

    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    const auto fileSize = static_cast<int64_t>(std::filesystem::file_size(path, ec));
    if (!in || ec)
        return nullptr;
    const Tag tag = readTag(in);
    const int64_t end = streamEnd(in, fileSize);
    const bool countsAgree = tagCountsAgree(in, tag);
    const bool trusted = countsAgree && tagDescribesFile(in, tag, end);

    // Bytes count as MP3 only when several frames decode one after another (the library skips junk
    // before and between them within its resync bounds); fewer are enough when the file starts with
    // an encoder tag and its frames end.
    int decoded = 0;
    int rc = MPG123_OK;
    off_t last = -1;
    for (int calls = 0; calls < 4 * kProbeFrames && decoded < kProbeFrames; ++calls) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        rc = mpg123_decode_frame(h.get(), &num, &audio, &bytes);
        if (rc == MPG123_NEW_FORMAT)
            continue;
        if (rc != MPG123_OK || (last >= 0 && num != last + 1))
            break;
        last = num;
        ++decoded;
    }
    const bool chained = decoded >= kProbeFrames || (rc != MPG123_OK && decoded >= 1 && tag.present);
    if (!chained)
        return nullptr;

    const int64_t spf = mpg123_spf(h.get());
    if (spf <= 0)
        return nullptr;
    std::unique_ptr<Mp3Decoder> dec(new Mp3Decoder());
    dec->setFormat(static_cast<int>(rate), channels);
    dec->withIndex_ = withIndex;
    // Until the count ends: a tag that describes the file gives what the library will trim it to;
    // otherwise the stream's bytes at the tag's average frame size, else at the size of the frames
    // just decoded, less the delay a tag gives; never more than the bytes can hold.
    int64_t estimate = 0;
    if (trusted) {
        estimate = mpg123_length(h.get());
    } else {
        mpg123_frameinfo info{};
        const double frameBytes =
            mpg123_info(h.get(), &info) == MPG123_OK && info.framesize > 0 ? info.framesize : 0.0;
        const double bytes = static_cast<double>(end - tag.start);
        const double frames = countsAgree
                                  ? bytes / static_cast<double>(tag.bytes) * static_cast<double>(tag.frames)
                              : frameBytes > 0 ? bytes / frameBytes
                                               : 0.0;
        estimate = std::llround(frames) * spf - (tag.delay >= 0 ? tag.delay + kDecoderDelay : 0);
    }
    dec->publishLength(std::clamp<int64_t>(estimate, 0, mostSamples(h.get(), end, spf)),
                       trusted ? LengthFrom::Tag : LengthFrom::Estimate);
    // Read on a handle of its own, as the count does: after the look above, a seek back to the start
    // of a damaged file need not find the frames a fresh start finds.
    h.reset();
    dec->path_ = path;
    if (!dec->restart())
        return nullptr;
    Mp3Decoder* self = dec.get();
    try {
        if (g_failThreadStarts.load(std::memory_order_relaxed))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "frame count thread (test hook)");
        dec->scanner_ = std::thread([self, path] { self->countFrames(path); });
    } catch (const std::system_error&) {
        // No thread to be had (the process is at its limit): count here, before the stream is
        // handed out, rather than give a stream whose length may never become exact.
        dec->count(path);
    }
    return dec;
}

Mp3Decoder::~Mp3Decoder() {
    if (scanner_.joinable()) {
        cancel_.store(true, std::memory_order_relaxed);
        { std::lock_guard lock(g_holdMutex); }
        g_holdChanged.notify_all();
        scanner_.join();
    }
    mpg123_delete(handle_);
}

// The frame count's thread: waits while a test holds the counts back, then counts.
void Mp3Decoder::countFrames(const std::string& path) {
    {
        std::unique_lock lock(g_holdMutex);
        g_holdChanged.wait(lock, [this] { return !g_hold || cancel_.load(std::memory_order_relaxed); });
    }
    count(path);
}

// Reads every frame header once on a handle of its own, then publishes the length the library
// counted (each frame's own samples, trimmed as reading trims them) and the seek index. The
// library's count holds while every frame has the first one's rate and size; a file with frames of
// another kind is decoded through instead, as reading will. Gives up as soon as the decoder is freed.
void Mp3Decoder::count(const std::string& path) {
    Handle h = countingHandle(path, format());
    if (!h)
        return;
    const int64_t spf = mpg123_spf(h.get());
    std::vector<int64_t> ends;
    bool uniform = true;
    while (!cancel_.load(std::memory_order_relaxed)) {
        const int rc = mpg123_framebyframe_next(h.get());
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            break; // the end, or a frame the decoder cannot pass either
        mpg123_frameinfo info{};
        uniform = uniform && mpg123_info(h.get(), &info) == MPG123_OK && info.rate == format().rate &&
                  mpg123_spf(h.get()) == spf;
        if (withIndex_ && uniform)
            ends.push_back(static_cast<int64_t>(mpg123_tell(h.get())));
    }
    int64_t counted = uniform ? static_cast<int64_t>(mpg123_tell(h.get())) : decodedFrames(path);
    if (cancel_.load(std::memory_order_relaxed))
        return;
    off_t* offsets = nullptr;
    off_t step = 0;
    size_t fill = 0;
    if (withIndex_ && mpg123_index(h.get(), &offsets, &step, &fill) == MPG123_OK && offsets != nullptr &&
        step > 0) {
        scan_.offsets.assign(offsets, offsets + fill);
        scan_.step = step;
    }
    // Only for MPEG-1 frames: after a seek to a frame of an MPEG-2 or 2.5 file, the library gives one
    // frame more than reading there does, where its seek by samples is right.
    if (uniform && spf == 1152)
        scan_.frameEnds = std::move(ends);
    scan_.uniform = uniform;
    scanDone_.store(true, std::memory_order_release);
    if (counted >= 0)
        publishLength(counted, LengthFrom::Count);
}

// The frames reading the whole file gives, decoded on a handle of its own; -1 when cancelled.
int64_t Mp3Decoder::decodedFrames(const std::string& path) {
    Handle h = countingHandle(path, format());
    if (!h)
        return -1;
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(format().channels);
    int64_t frames = 0;
    while (!cancel_.load(std::memory_order_relaxed)) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int rc = mpg123_decode_frame(h.get(), &num, &audio, &bytes);
        frames += static_cast<int64_t>(bytes / frameBytes);
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            return frames;
    }
    return -1;
}

void Mp3Decoder::adoptIndex() {
    if (indexAdopted_ || !scanDone_.load(std::memory_order_acquire))
        return;
    indexAdopted_ = true;
    if (!scan_.offsets.empty())
        mpg123_set_index(handle_, scan_.offsets.data(), scan_.step, scan_.offsets.size());
}

void Mp3Decoder::endFound() {
    publishLength(position_, LengthFrom::Decode);
}

int64_t Mp3Decoder::read(float* out, int64_t frames) {
    adoptIndex();
    betweenLengthLoads();
    if (frames <= 0 || failed_)
        return 0;
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(format().channels);
    auto* dest = reinterpret_cast<unsigned char*>(out);
    size_t filled = 0;
    const size_t total = static_cast<size_t>(frames) * frameBytes;
    // Each call decodes at least one MPEG frame or ends the stream; a few empty returns
    // (format notices) are allowed, an endless run of them is not.
    int idle = 0;
    bool done = false;
    while (filled < total && idle < 8) {
        size_t got = 0;
        const int rc = mpg123_read(handle_, dest + filled, total - filled, &got);
        filled += got;
        if (rc == MPG123_DONE) {
            done = true;
            break;
        }
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) {
            failed_ = true;
            break;
        }
        idle = got == 0 ? idle + 1 : 0;
    }
    const int64_t got = static_cast<int64_t>(filled / frameBytes);
    position_ += got;
    readSinceSeek_ = readSinceSeek_ || got > 0;
    // The decoder has nothing more: that is where the stream ends, whatever the length said. Not
    // straight after a seek, though: the library takes a seek past the end as made.
    if ((done || failed_) && (readSinceSeek_ || position_ == 0))
        endFound();
    return got;
}

bool Mp3Decoder::seek(int64_t frame) {
    adoptIndex();
    if (frame < 0 || (lengthExact() && frame > format().frames))
        return false;
    failed_ = false;
    readSinceSeek_ = false;
    if (frame == 0)
        return restart();
    if (!scan_.frameEnds.empty() && indexAdopted_)
        return seekByFrame(frame);
    constexpr int64_t kReadFromStartUpTo = 1 << 20; // about 20 s, decoded in a tenth of that
    if (indexAdopted_ && !scan_.uniform && frame <= kReadFromStartUpTo)
        return restart() && skipTo(frame, kReadFromStartUpTo);
    off_t at = mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET);
    if (at != static_cast<off_t>(frame) && mpg123_seek(handle_, 0, SEEK_SET) == 0) {
        // In a file with frames of another kind, a seek from where the last one left the library
        // (its end, say) can fall short where one from the start does not.
        at = mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET);
    }
    if (at < 0)
        return false;
    position_ = static_cast<int64_t>(at);
    return position_ == frame || skipTo(frame, kMostSkipped);
}

// Back to the start on a fresh handle, which reads the file as the count and mpg123 read it; on
// the handle there is when the file cannot be opened again (moved or removed while it plays).
bool Mp3Decoder::restart() {
    Handle h = countingHandle(path_, format());
    if (h) {
        mpg123_delete(handle_);
        handle_ = h.release();
        indexAdopted_ = false;
        adoptIndex();
    } else if (handle_ == nullptr || mpg123_seek(handle_, 0, SEEK_SET) != 0) {
        return false;
    }
    position_ = 0;
    failed_ = false;
    readSinceSeek_ = false;
    return true;
}

// To the start of the frame that holds `frame`, by the count's frame ends, then reads on to it.
bool Mp3Decoder::seekByFrame(int64_t frame) {
    const auto& ends = scan_.frameEnds;
    const auto k = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), frame) - ends.begin());
    const int64_t start = k == 0 ? 0 : ends[k - 1];
    if (mpg123_seek_frame(handle_, static_cast<off_t>(k), SEEK_SET) < 0)
        return false;
    position_ = start;
    return skipTo(frame, kMostSkipped);
}

// Reads on from position_ to `frame`, dropping what it reads; not further than `most` frames (a seek
// that fell far short fails rather than decode half a long file here).
bool Mp3Decoder::skipTo(int64_t frame, int64_t most) {
    if (frame < position_ || frame - position_ > most)
        return false;
    const int channels = format().channels;
    skipBuf_.resize(static_cast<size_t>(1152 * channels));
    while (position_ < frame) {
        const int64_t want = std::min<int64_t>(frame - position_, 1152);
        size_t got = 0;
        const int rc =
            mpg123_read(handle_, reinterpret_cast<unsigned char*>(skipBuf_.data()),
                        static_cast<size_t>(want) * sizeof(float) * static_cast<size_t>(channels), &got);
        position_ += static_cast<int64_t>(got / (sizeof(float) * static_cast<size_t>(channels)));
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            break;
    }
    return position_ == frame;
}

namespace testing {

void holdLengthCounts(bool hold) {
    {
        std::lock_guard lock(g_holdMutex);
        g_hold = hold;
    }
    g_holdChanged.notify_all();
}

void failThreadStarts(bool fail) {
    g_failThreadStarts.store(fail, std::memory_order_relaxed);
}

void betweenLengthLoadsOnce(std::function<void()> step) {
    std::lock_guard lock(g_betweenMutex);
    g_between = std::move(step);
    g_betweenSet.store(g_between != nullptr, std::memory_order_release);
}

} // namespace testing

} // namespace audio
