/*
 * Keeps the output's effect chain for whichever stream it follows. The UI-thread methods edit
 * settings_, then rebuild() gives each of the followed stream's settings a unit, reusing, taking
 * over or creating one. It appends leftover kept units and publishes a fresh immutable List. The
 * render thread reads only that List through list_, never settings_ or units_. A replaced list is
 * freed only after gate_.waitForPass(). follow() runs before rebuild() so the previous stream's
 * units are already marked kept when new settings look for one to take over.
 */
#include "audio/output_chain.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace audio {

namespace {
// Checked in add() before settings_ changes, so a full stream is refused without touching the
// chain.
constexpr int kMaxEffectsPerStream = 32;
}

OutputChain::OutputChain(RenderGate& gate, int sampleRate)
    : gate_(gate), sampleRate_(sampleRate), list_(new List) {}

OutputChain::~OutputChain() {
    // The constructor always stores a list, so list_ is never null here; the effects themselves
    // are owned by units_.
    delete list_.load();
}

OutputChain::Setting* OutputChain::find(uint32_t fx) {
    for (Setting& s : settings_)
        if (s.fx == fx)
            return &s;
    return nullptr;
}

int OutputChain::units() const {
    return static_cast<int>(units_.size());
}

bool OutputChain::add(uint32_t stream, uint32_t fx, int type, int priority) {
    // A type with no parameter size is unknown to the chain; a duplicate fx id is refused.
    if (parameterSize(type) == 0 || find(fx) != nullptr)
        return false;
    const auto own = std::count_if(settings_.begin(), settings_.end(),
                                   [stream](const Setting& s) { return s.stream == stream; });
    if (own >= kMaxEffectsPerStream)
        return false;
    // Following first marks the previous stream's units kept, so rebuild() can hand one of them to
    // the new setting.
    follow(stream);
    settings_.push_back(Setting{fx, stream, type, priority, nextOrder_++});
    rebuild(false);
    // No unit means makeEffect() failed or the chain already held kMaxUnits; the setting is taken
    // out again and add() fails.
    if (const Setting* added = find(fx); added == nullptr || added->unit == nullptr) {
        std::erase_if(settings_, [fx](const Setting& s) { return s.fx == fx; });
        return false;
    }
    return true;
}

bool OutputChain::setParameters(uint32_t fx, const void* record) {
    Setting* s = find(fx);
    if (s == nullptr || !validParameters(s->type, record, sampleRate_))
        return false;
    // The record is stored even without a unit, so a unit created or taken over later in rebuild()
    // is given it.
    std::memcpy(s->record.data(), record, parameterSize(s->type));
    s->hasRecord = true;
    return s->unit == nullptr || s->unit->setParameters(record);
}

bool OutputChain::remove(uint32_t stream, uint32_t fx, bool sounding) {
    Setting* s = find(fx);
    if (s == nullptr || s->stream != stream)
        return false;
    // A sounding stream's unit is not kept, so the rebuild below drops it at once; otherwise it
    // rings on as a kept unit.
    for (Unit& u : units_)
        if (s->unit != nullptr && u.effect.get() == s->unit)
            u.kept = !sounding;
    std::erase_if(settings_, [fx](const Setting& e) { return e.fx == fx; });
    rebuild(false);
    return true;
}

void OutputChain::streamFreed(uint32_t stream) {
    std::erase_if(settings_, [stream](const Setting& s) { return s.stream == stream; });
    // No rebuild here: the published list stays as it is until the next add, remove or play.
    if (stream != followed_)
        return;
    for (Unit& u : units_)
        u.kept = true;
    followed_ = 0;
}

void OutputChain::streamPlayed(uint32_t stream) {
    follow(stream);
    rebuild(true);
}

void OutputChain::follow(uint32_t stream) {
    if (stream == followed_)
        return;
    for (Unit& u : units_)
        u.kept = true;
    // Only the followed stream's settings may point into units_.
    for (Setting& s : settings_)
        if (s.stream != stream)
            s.unit = nullptr;
    followed_ = stream;
}

void OutputChain::rebuild(bool dropKept) {
    std::vector<Setting*> held;
    for (Setting& s : settings_)
        if (followed_ != 0 && s.stream == followed_)
            held.push_back(&s);
    // Example: priorities 5 (order 2), 5 (order 0) and 1 run as order 0, order 2, then the
    // priority-1 effect.
    std::stable_sort(held.begin(), held.end(), [](const Setting* a, const Setting* b) {
        return a->priority != b->priority ? a->priority > b->priority : a->order < b->order;
    });
    const auto indexOf = [this](const Effect* e) -> int {
        for (size_t i = 0; i < units_.size(); ++i)
            if (e != nullptr && units_[i].effect.get() == e)
                return static_cast<int>(i);
        return -1;
    };
    std::vector<bool> taken(units_.size(), false);
    for (Setting* s : held) {
        // A unit pointer no longer found in units_ is cleared; found ones are marked taken so no
        // new setting claims them.
        const int i = indexOf(s->unit);
        if (i < 0)
            s->unit = nullptr;
        else
            taken[static_cast<size_t>(i)] = true;
    }
    // A new effect takes over the first unit of its type the stream before left, with its sound; it
    // keeps that unit's parameters until it is given its own.
    for (Setting* s : held) {
        if (s->unit != nullptr)
            continue;
        for (size_t i = 0; i < units_.size(); ++i) {
            Unit& u = units_[i];
            if (taken[i] || !u.kept || u.type != s->type)
                continue;
            taken[i] = true;
            s->unit = u.effect.get();
            if (s->hasRecord)
                s->unit->setParameters(s->record.data());
            break;
        }
    }
    std::vector<Unit> next;
    for (Setting* s : held) {
        // Settings past kMaxUnits get no unit, which makes add() refuse the newest one.
        if (static_cast<int>(next.size()) == kMaxUnits)
            break;
        const int i = indexOf(s->unit);
        if (i >= 0) {
            next.push_back(Unit{s->type, std::move(units_[static_cast<size_t>(i)].effect), false});
            continue;
        }
        std::unique_ptr<Effect> effect = makeEffect(s->type, sampleRate_);
        if (!effect)
            continue;
        if (s->hasRecord)
            effect->setParameters(s->record.data());
        s->unit = effect.get();
        next.push_back(Unit{s->type, std::move(effect), false});
    }
    // With dropKept, from streamPlayed(), leftover kept units go, so the chain becomes that
    // stream's effects alone.
    for (size_t i = 0; i < units_.size() && !dropKept; ++i) {
        if (!taken[i] && units_[i].kept && units_[i].effect && static_cast<int>(next.size()) < kMaxUnits)
            next.push_back(std::move(units_[i]));
    }

    // list_ is stored only by rebuild(), so a relaxed load sees its own last store.
    const List* current = list_.load(std::memory_order_relaxed);
    bool same = current->count == static_cast<int>(next.size());
    for (size_t i = 0; same && i < next.size(); ++i)
        same = current->items[i] == next[i].effect.get();
    // `gone` lives to the end of the function, so units dropped here are destroyed only after the
    // wait below.
    std::vector<Unit> gone = std::exchange(units_, std::move(next));
    if (same)
        return; // nothing in `gone` sounded: every unit it held moved on
    auto* list = new List;
    for (const Unit& u : units_)
        list->items[list->count++] = u.effect.get();
    // The render thread's acquire load pairs with this exchange, so it sees the list's items
    // filled.
    List* old = list_.exchange(list, std::memory_order_seq_cst);
    gate_.waitForPass(); // the render thread lets go of the old list and of the units in `gone`
    delete old;
}

void OutputChain::process(float* stereo, int frames) noexcept {
    const List* list = list_.load(std::memory_order_acquire);
    // The flag is consumed once: every unit resets before this block is processed.
    if (clear_.exchange(false, std::memory_order_acq_rel))
        for (int i = 0; i < list->count; ++i)
            list->items[i]->reset();
    for (int i = 0; i < list->count; ++i)
        list->items[i]->process(stereo, frames);
}

void OutputChain::checkpoint(int slot, uint64_t frame) noexcept {
    // Each unit saves under both slot and frame; rewindTo() restores only where both match.
    const List* list = list_.load(std::memory_order_acquire);
    for (int i = 0; i < list->count; ++i)
        list->items[i]->saveState(slot, frame);
}

void OutputChain::rewindTo(int slot, uint64_t frame) noexcept {
    const List* list = list_.load(std::memory_order_acquire);
    for (int i = 0; i < list->count; ++i)
        if (!list->items[i]->restoreState(slot, frame))
            list->items[i]->reset();
}

} // namespace audio
