// The display window's spectrum analyser and its mode cycle. The analyser pulls the spectrum on
// the 10 ms timer; it draws only while a track plays and the window can be seen, but its history
// follows the sound in any case so nothing jumps when the window comes back.
#include "platform/image_control.h"
#include "shell/frmMain.h"

#include <QPainter>
#include <cmath>

namespace {
const QColor kNavy(0, 0, 0x80);
const QColor kGrid(0x80, 0x80, 0x80);
const QColor kLime(0, 0xFF, 0);
} // namespace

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
        QPixmap navy(imgWindow->size());
        navy.fill(kNavy);
        imgWindow->setPicture(navy);
    }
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

void TMain::AnalyserTick() {
    if (BASS_ChannelIsActive(CurrentStream) != BASS_ACTIVE_PLAYING)
        return;
    if (!SaRange4k && !SaRange20k)
        return;
    float m[512];
    if (BASS_ChannelGetData(CurrentStream, m, BASS_DATA_FFT1024) == 0xFFFFFFFF)
        return;
    const int width = imgWindow->width();
    const int height = imgWindow->height();
    const int base = height - 8;
    auto barTop = [&](int bar, float v) {
        if (!(v > 0.0f))
            return base - 1;
        const float a = AvgSALevels(bar, v);
        const double y = std::nearbyint(-10.0 * std::log(static_cast<double>(a)));
        if (!std::isfinite(y) || y > base - 1)
            return base - 1;
        return static_cast<int>(y);
    };
    const bool wide = SaRange20k;
    const int firstBar = wide ? 1 : 0;
    const int lastBar = wide ? 342 : 84;
    int tops[kSaBars];
    for (int b = firstBar; b <= lastBar; ++b)
        tops[b] = barTop(b, m[b]);

    // Nobody sees a hidden window: keep the history, skip the drawing.
    if (!isVisible() || isMinimized())
        return;
    imgWindow->paint([&](QPainter& p) {
        p.fillRect(0, 0, width, height, kNavy);
        p.setPen(kGrid);
        for (int i = 1; i <= 7; ++i)
            p.drawLine(0, 11 * i, 341, 11 * i);
        if (wide) {
            for (int i = 1; i <= 15; ++i)
                p.drawLine(23 * i + 1, 0, 23 * i + 1, height - 1);
        } else {
            for (int x : {93, 186, 279})
                p.drawLine(x, 0, x, height - 1);
        }
        p.setPen(kLime);
        // A line from the base up to y covers rows base down to y + 1.
        for (int b = firstBar; b <= lastBar; ++b) {
            const int x = wide ? b : 4 * b;
            if (tops[b] + 1 <= base)
                p.drawLine(x, base, x, tops[b] + 1);
        }
        if (!wide)
            p.drawLine(0, base, width - 1, base);
    });
}
