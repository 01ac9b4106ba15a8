#include "audio/decoder.h"

#include "audio/mp3_decoder.h"
#include "audio/wav_decoder.h"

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

} // namespace

std::unique_ptr<Decoder> openDecoder(const std::string& path) {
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
    }
    auto mp3 = Mp3Decoder::open(path);
    return mp3 && plausible(mp3->format()) ? std::move(mp3) : nullptr;
}

} // namespace audio
