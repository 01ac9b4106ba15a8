// Cost of the output-side DSP: a full effect chain per second of audio, and one spectrum read.
#include "audio/analysis.h"
#include "audio/effect.h"

#include <array>
#include <benchmark/benchmark.h>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 441; // 10 ms

std::vector<float> noise(int frames) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> s(2 * static_cast<size_t>(frames));
    for (float& v : s) {
        v = dist(rng);
    }
    return s;
}

// One second of stereo through nine peaking bands and a reverb, in device-sized blocks.
void BM_ReverbAndNineBands(benchmark::State& state) {
    constexpr std::array<float, 9> kCentres = {86, 162, 309, 586, 1114, 2117, 4022, 7643, 14521};
    constexpr std::array<float, 9> kGains = {6, -3, 4.5f, -8, 2, 10, -12, 3, -5};
    std::vector<std::unique_ptr<audio::Effect>> chain;
    for (size_t i = 0; i < kCentres.size(); ++i) {
        chain.push_back(audio::makeEffect(audio::ParametricEqType, kRate));
        const audio::PeakEqParameters p{kCentres[i], 18, kGains[i]};
        chain.back()->setParameters(&p);
    }
    chain.push_back(audio::makeEffect(audio::ReverbType, kRate));
    const audio::ReverbParameters reverb{0, -12, 600, 0.1f};
    chain.back()->setParameters(&reverb);

    const std::vector<float> source = noise(kRate);
    std::vector<float> block(2 * kBlock);
    for (auto _ : state) {
        for (int first = 0; first < kRate; first += kBlock) {
            std::copy_n(source.begin() + 2 * first, 2 * kBlock, block.begin());
            for (auto& effect : chain) {
                effect->process(block.data(), kBlock);
            }
            benchmark::DoNotOptimize(block.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRate); // frames
}
BENCHMARK(BM_ReverbAndNineBands)->Unit(benchmark::kMillisecond);

// The parts on their own: one second through one effect.
void runOneSecond(benchmark::State& state, audio::Effect& effect) {
    const std::vector<float> source = noise(kRate);
    std::vector<float> block(2 * kBlock);
    for (auto _ : state) {
        for (int first = 0; first < kRate; first += kBlock) {
            std::copy_n(source.begin() + 2 * first, 2 * kBlock, block.begin());
            effect.process(block.data(), kBlock);
            benchmark::DoNotOptimize(block.data());
        }
        benchmark::ClobberMemory();
    }
}

void BM_OnePeakingBand(benchmark::State& state) {
    auto eq = audio::makeEffect(audio::ParametricEqType, kRate);
    const audio::PeakEqParameters p{1114, 18, 6};
    eq->setParameters(&p);
    runOneSecond(state, *eq);
}
BENCHMARK(BM_OnePeakingBand)->Unit(benchmark::kMicrosecond);

void BM_Reverb(benchmark::State& state) {
    auto reverb = audio::makeEffect(audio::ReverbType, kRate);
    const audio::ReverbParameters p{0, -12, 600, 0.1f};
    reverb->setParameters(&p);
    runOneSecond(state, *reverb);
}
BENCHMARK(BM_Reverb)->Unit(benchmark::kMicrosecond);

// What a checkpoint costs (one every 512 frames, 86 a second): the reverb keeps its delay lines, and
// puts them back when the device gives frames back.
void BM_ReverbSaveState(benchmark::State& state) {
    auto reverb = audio::makeEffect(audio::ReverbType, kRate);
    int slot = 0;
    for (auto _ : state) {
        reverb->saveState(slot, static_cast<uint64_t>(slot));
        slot = (slot + 1) % audio::Effect::kStateSlots;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ReverbSaveState)->Unit(benchmark::kMicrosecond);

void BM_ReverbRestoreState(benchmark::State& state) {
    auto reverb = audio::makeEffect(audio::ReverbType, kRate);
    reverb->saveState(0, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(reverb->restoreState(0, 0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ReverbRestoreState)->Unit(benchmark::kMicrosecond);

// What the UI does per spectrum frame: the last 1024 frames heard, then 512 magnitudes.
void BM_SpectrumCall(benchmark::State& state) {
    audio::History history;
    const std::vector<float> source = noise(4096);
    history.push(source.data(), 4096);
    audio::Spectrum spectrum;
    std::vector<float> mono(audio::Spectrum::kSize);
    std::vector<float> out(512);
    for (auto _ : state) {
        history.latestMono(mono.data(), audio::Spectrum::kSize);
        spectrum.magnitudes(mono.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SpectrumCall)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
