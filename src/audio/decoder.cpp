#include "audio/decoder.h"

#include "audio/mp3_decoder.h"
#include "audio/wav_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace audio {
namespace {

// Containers libsndfile reads; everything else is offered to libmpg123.
bool hasSndfileHeader(const std::array<char, 4>& magic) {
    static constexpr const char* kMagics[] = {"RIFF", "RIFX", "RF64", "FORM", "riff"}; // "riff": Wave64
    for (const char* m : kMagics) {
        if (std::memcmp(magic.data(), m, magic.size()) == 0) {
            return true;
        }
    }
    return false;
}

// What real files hold. Outside this a header is damaged: a rate of a few hertz starves the
// resampler, a huge one makes it allocate without end.
bool plausible(const SourceFormat& f) {
    return f.rate >= kMinRate && f.rate <= kMaxRate && f.channels >= 1 && f.channels <= kMaxChannels;
}

// A RIFF WAVE file's format tag from its "fmt " chunk, or -1 when none can be found. Only a file
// that says it carries MPEG is worth handing to libmpg123 after the WAV reader refused it: in PCM
// the library hunts for a frame byte by byte through the whole file.
int riffFormatTag(std::ifstream& in, bool bigEndian) {
    auto number = [bigEndian](const unsigned char* p, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint32_t{p[bigEndian ? n - 1 - i : i]} << (8 * i);
        return v;
    };
    unsigned char head[12];
    in.clear();
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return -1;
    std::streamoff at = 12;
    for (int chunks = 0; chunks < 64; ++chunks) {
        unsigned char chunk[10];
        in.seekg(at);
        if (!in.read(reinterpret_cast<char*>(chunk), sizeof chunk))
            return -1;
        if (std::memcmp(chunk, "fmt ", 4) == 0)
            return static_cast<int>(number(chunk + 8, 2));
        at += 8 + static_cast<std::streamoff>(number(chunk + 4, 4)) + (number(chunk + 4, 4) & 1);
    }
    return -1;
}

bool mayCarryMpeg(const std::string& path, const std::array<char, 4>& magic) {
    const bool riff = std::memcmp(magic.data(), "RIFF", 4) == 0;
    if (!riff && std::memcmp(magic.data(), "RIFX", 4) != 0)
        return true;
    std::ifstream in(path, std::ios::binary);
    const int tag = riffFormatTag(in, !riff);
    constexpr int kMpeg = 0x0050, kMpegLayer3 = 0x0055, kExtensible = 0xFFFE;
    return tag < 0 || tag == kMpeg || tag == kMpegLayer3 || tag == kExtensible;
}

} // namespace

void Decoder::waitForExactLength() const {
    std::unique_lock lock(lengthMutex_);
    lengthFinal_.wait(lock, [this] { return from_ >= LengthFrom::Count; });
}

void Decoder::publishLength(int64_t frames, LengthFrom from) {
    {
        std::lock_guard lock(lengthMutex_);
        if (published_ && (from <= from_ || from_ == LengthFrom::Decode))
            return;
        published_ = true;
        from_ = from;
        frames_.store(std::max<int64_t>(0, frames), std::memory_order_release);
        exact_.store(from != LengthFrom::Estimate, std::memory_order_release);
    }
    if (from >= LengthFrom::Count)
        lengthFinal_.notify_all();
}

std::unique_ptr<Decoder> openDecoder(const std::string& path, bool sequential) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) == 0 || ec) {
        return nullptr;
    }
    std::array<char, 4> magic{};
    {
        std::ifstream in(path, std::ios::binary);
        if (!in.read(magic.data(), magic.size())) {
            magic.fill(0); // shorter than a header: only libmpg123 might still find a frame
        }
    }
    if (hasSndfileHeader(magic)) {
        if (auto wav = WavDecoder::open(path)) {
            return plausible(wav->format()) ? std::move(wav) : nullptr;
        }
        // A RIFF file carrying MPEG data is refused by the WAV reader and goes on to libmpg123.
        if (!mayCarryMpeg(path, magic)) {
            return nullptr;
        }
    }
    auto mp3 = Mp3Decoder::open(path, !sequential);
    return mp3 && plausible(mp3->format()) ? std::move(mp3) : nullptr;
}

} // namespace audio
