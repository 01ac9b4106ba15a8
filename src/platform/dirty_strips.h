// What changed in a picture, kept as one rectangle per vertical strip of columns. Changes that sit
// at different heights side by side (bars, a needle) stay apart, at the price of a rectangle per
// strip instead of one around them all; adding is a few comparisons, with nothing allocated.
#pragma once

#include <QRect>
#include <algorithm>
#include <array>

class DirtyStrips {
public:
    static constexpr int kWidth = 32;
    static constexpr int kCount = 16; // the last strip takes whatever lies further right

    void add(const QRect& r) {
        if (r.isEmpty())
            return;
        for (int i = stripOf(r.left()); i <= stripOf(r.right()); ++i) {
            const int left = i == 0 ? std::min(0, r.left()) : i * kWidth;
            const int right = i == kCount - 1 ? r.right() : left + kWidth - 1;
            strips_[static_cast<size_t>(i)] |= r & QRect(QPoint(left, r.top()), QPoint(right, r.bottom()));
        }
    }
    void clear() { strips_ = {}; }
    bool empty() const {
        for (const QRect& s : strips_)
            if (!s.isEmpty())
                return false;
        return true;
    }
    // Calls f(rect) for each strip's rectangle; they do not overlap.
    template <class F> void forEach(F&& f) const {
        for (const QRect& s : strips_)
            if (!s.isEmpty())
                f(s);
    }

private:
    static int stripOf(int x) { return x < 0 ? 0 : (x / kWidth < kCount ? x / kWidth : kCount - 1); }

    std::array<QRect, kCount> strips_{};
};
