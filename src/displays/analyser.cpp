// The display window's spectrum analyser and its mode cycle. The analyser pulls the spectrum on
// the 10 ms timer while a track plays and draws only when the window is painted; a window nobody
// sees runs no display ticks while sound plays, and catches up its history on the first frame seen
// again, so nothing jumps when the window comes back.
#include "platform/image_control.h"
#include "shell/frmMain.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>

namespace {
const QColor kNavy(0, 0, 0x80);
const QColor kGrid(0x80, 0x80, 0x80);
const QColor kLime(0, 0xFF, 0);

// The top row of a bar whose smoothed value is `a`: a value of 1.0 reaches the top, each factor e
// down is 10 rows; nothing, or anything that fails, leaves only the base row.
int32_t barTopOf(float a, int base) {
    if (!(a > 0.0f))
        return base - 1;
    const double y = std::nearbyint(-10.0 * std::log(static_cast<double>(a)));
    if (!std::isfinite(y) || y > base - 1)
        return base - 1;
    return static_cast<int32_t>(y);
}

// A rectangle of the display's pixels with its edges on whole device pixels, and a one-pixel line
// as thick as every other: on a screen scaled 1.5x the grid and the bars would otherwise come out
// one and two device pixels thick by turns. At a whole scale it is the rectangle itself.
class Snapped {
public:
    explicit Snapped(qreal ratio) : ratio_(ratio), line_(std::max<qreal>(1.0, std::round(ratio))) {}
    QRectF operator()(int x, int y, int w, int h) const {
        const qreal left = std::round(x * ratio_);
        const qreal top = std::round(y * ratio_);
        const qreal right = w == 1 ? left + line_ : std::round((x + w) * ratio_);
        const qreal bottom = h == 1 ? top + line_ : std::round((y + h) * ratio_);
        return {left / ratio_, top / ratio_, (right - left) / ratio_, (bottom - top) / ratio_};
    }

private:
    qreal ratio_;
    qreal line_;
};
} // namespace

// The grid and the bars; each bar runs from the base row up to the row under its top. Only what
// lies in the painter's clip is drawn: the picture is redrawn a few small rectangles at a time.
void TMain::DrawAnalyser(QPainter& p, const std::array<int32_t, kSaBars>& tops, bool wide, int width,
                         int height) {
    const QRect area = p.hasClipping() ? p.clipBoundingRect().toAlignedRect() & QRect(0, 0, width, height)
                                       : QRect(0, 0, width, height);
    if (area.isEmpty())
        return;
    const int base = height - 8;
    const Snapped snapped(p.device()->devicePixelRatioF());
    p.fillRect(area, kNavy);
    for (int i = 1; i <= 7; ++i)
        if (11 * i >= area.top() && 11 * i <= area.bottom() && area.left() <= 341)
            p.fillRect(snapped(area.left(), 11 * i, std::min(area.right(), 341) - area.left() + 1, 1), kGrid);
    auto column = [&](int x) {
        if (x >= area.left() && x <= area.right())
            p.fillRect(snapped(x, area.top(), 1, area.height()), kGrid);
    };
    if (wide) {
        for (int i = 1; i <= 15; ++i)
            column(23 * i + 1);
    } else {
        for (int x : {93, 186, 279})
            column(x);
    }
    const int step = wide ? 1 : 4;
    const int firstBar = std::max(wide ? 1 : 0, (area.left() + step - 1) / step);
    const int lastBar = std::min(wide ? 342 : 84, area.right() / step);
    for (int b = firstBar; b <= lastBar; ++b) {
        const int top = tops[static_cast<size_t>(b)];
        if (top + 1 <= base)
            p.fillRect(snapped(step * b, top + 1, 1, base - top), kLime);
    }
    if (!wide && base >= area.top() && base <= area.bottom())
        p.fillRect(snapped(area.left(), base, area.width(), 1), kLime);
}

void TMain::sbSADispSelectClick() {
    if (EnvelopeMode) {
        SaRange4k = true;
        SaRange20k = false;
        EnvelopeMode = false;
    } else if (SaRange4k) {
        SaRange4k = false;
        SaRange20k = true;
        EnvelopeMode = false;
    } else {
        SaRange4k = false;
        SaRange20k = false;
        EnvelopeMode = true;
        imgWindow->fill(kNavy);
        SaTopsShown = false;
        LastProgressX = -1; // the envelope comes back with its line wherever the line stands
    }
    // The whole window shows the new mode at once, even while nothing plays: no column of the old
    // picture may stay behind.
    if (!EnvelopeMode)
        DrawAnalyserFromHistory();
    DrawLamp(img4KHz, SaRange4k ? GreenOn.get() : GreenOff.get());
    DrawLamp(img20KHz, SaRange20k ? GreenOn.get() : GreenOff.get());
    DrawLamp(imgEnv, EnvelopeMode ? GreenOn.get() : GreenOff.get());
}

float TMain::AvgSALevels(int32_t Bar, float Value) {
    auto& h = SaHistory[static_cast<size_t>(Bar)];
    for (int k = kSaDepth - 1; k > 0; --k)
        h[static_cast<size_t>(k)] = h[static_cast<size_t>(k - 1)];
    h[0] = Value;
    float sum = 0.0f;
    for (float v : h)
        sum += v;
    return sum / 10.0f;
}

void TMain::DrawAnalyserFromHistory() {
    const int base = imgWindow->height() - 8;
    const bool wide = SaRange20k;
    for (int b = wide ? 1 : 0; b <= (wide ? 342 : 84); ++b) {
        float sum = 0.0f;
        for (float v : SaHistory[static_cast<size_t>(b)])
            sum += v;
        SaTops[static_cast<size_t>(b)] = barTopOf(sum / 10.0f, base);
    }
    SaTopsWide = wide;
    SaTopsShown = true;
    imgWindow->paintLater(
        [this](QPainter& p) { DrawAnalyser(p, SaTops, SaTopsWide, imgWindow->width(), imgWindow->height()); },
        imgWindow->rect());
}

void TMain::AnalyserTick() {
    if (BASS_ChannelIsActive(CurrentStream) != BASS_ACTIVE_PLAYING)
        return;
    if (!SaRange4k && !SaRange20k)
        return;
    float m[512];
    if (BASS_ChannelGetData(CurrentStream, m, BASS_DATA_FFT1024) == 0xFFFFFFFF)
        return;
    const int height = imgWindow->height();
    const int base = height - 8;
    // A bar with nothing to show keeps its history untouched.
    auto barTop = [&](int bar, float v) { return v > 0.0f ? barTopOf(AvgSALevels(bar, v), base) : base - 1; };
    const bool wide = SaRange20k;
    const int firstBar = wide ? 1 : 0;
    const int lastBar = wide ? 342 : 84;
    int tops[kSaBars];
    for (int b = firstBar; b <= lastBar; ++b)
        tops[b] = barTop(b, m[b]);

    // Only the columns whose bars moved are repainted, and in them only the rows between each bar's
    // old and new top; unmoved bars keep the picture shown. Any other picture (another range, the
    // envelope, the start-up fill) is replaced whole, grid and all.
    const bool sameRange = SaTopsShown && imgWindow->drawnLater() && SaTopsWide == wide;
    std::array<QRect, kSaBars> changed;
    size_t count = 0;
    for (int b = firstBar; b <= lastBar; ++b) {
        const int was = SaTops[static_cast<size_t>(b)];
        if (sameRange && tops[b] == was)
            continue;
        const int x = wide ? b : 4 * b;
        changed[count++] = QRect(QPoint(x, std::min(was, tops[b])), QPoint(x, std::max(was, tops[b])));
        SaTops[static_cast<size_t>(b)] = tops[b];
    }
    if (count == 0) {
        imgWindow->showUnshown();
        return;
    }
    SaTopsWide = wide;
    SaTopsShown = true;
    const QRect whole = imgWindow->rect();
    imgWindow->paintLater(
        [this](QPainter& p) { DrawAnalyser(p, SaTops, SaTopsWide, imgWindow->width(), imgWindow->height()); },
        sameRange ? std::span<const QRect>(changed.data(), count) : std::span<const QRect>(&whole, 1));
}
