#include "displays/uMeter.h"

#include "platform/art.h"
#include "platform/image_control.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace {

int RoundHalfEven(double v) {
    return static_cast<int>(std::nearbyint(v));
}

// The needle covers its base pixel and stops one pixel short of its tip. Qt's pixel (x, y) is the
// square from (x, y) to (x + 1, y + 1), so the line runs between the two pixels' centres, each flat
// end moved half a pixel back along it.
void DrawNeedle(QPainter& p, QPoint base, QPoint tip) {
    const QPointF from = QPointF(base) + QPointF(0.5, 0.5);
    const QPointF to = QPointF(tip) + QPointF(0.5, 0.5);
    const QPointF along = to - from;
    const double length = std::hypot(along.x(), along.y());
    if (length == 0.0)
        return;
    const QPointF half = along * (0.5 / length);
    p.drawLine(from - half, to - half);
}

} // namespace

TMeter::TMeter(int32_t X, int32_t Y, QWidget* Owner) : imgMeter(new ImageControl(Owner)) {
    imgMeter->setGeometry(X, Y, 128, 64);
    FaceBitmap = LoadArt(QStringLiteral("METER"), imgMeter->size(), imgMeter->pixelRatio());
    imgMeter->setAttribute(Qt::WA_OpaquePaintEvent); // the face covers it all
    imgMeter->setFramePaced(true);                   // the window's frame clock shows it
    imgMeter->show();
}

TMeter::~TMeter() {
    delete imgMeter;
}

int32_t TMeter::Average(int32_t Level) {
    std::copy_backward(History.begin(), History.end() - 1, History.end());
    History[0] = Level;
    return std::accumulate(History.begin(), History.end(), 0) / kHistory;
}

bool TMeter::AtRest() const {
    return shown_ == 0 &&
           std::all_of(History.begin(), History.end(), [](int32_t level) { return level == 0; });
}

void TMeter::SetLevel(int32_t Level) {
    const int32_t a = Average(std::clamp(Level, 0, 100));
    shown_ = a;
    const double theta = (128.0 - 0.76 * a) * std::numbers::pi / 180.0;
    const QPoint tip(64 + RoundHalfEven(66.0 * std::cos(theta)), 88 - RoundHalfEven(66.0 * std::sin(theta)));
    const QPoint base(RoundHalfEven(0.44 * a + 42.0), 54);
    // The picture only depends on the needle's two ends: unmoved ends keep the picture shown.
    if (base == base_ && tip == tip_ && imgMeter->drawnLater()) {
        imgMeter->showUnshown();
        return;
    }
    // The 2-pixel pen reaches a pixel past the line on either side.
    const QRect was = QRect(base_, tip_).normalized().adjusted(-2, -2, 2, 2);
    const QRect now = QRect(base, tip).normalized().adjusted(-2, -2, 2, 2);
    base_ = base;
    tip_ = tip;
    Draw((was | now) & imgMeter->rect());
}

void TMeter::Redraw() {
    FaceBitmap = LoadArt(QStringLiteral("METER"), imgMeter->size(), imgMeter->pixelRatio());
    if (shown_ >= 0)
        Draw(imgMeter->rect());
}

void TMeter::Draw(const QRect& changed) {
    imgMeter->paintLater(
        [this](QPainter& p) {
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawPixmap(0, 0, FaceBitmap);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.setPen(QPen(QColor(0x40, 0x40, 0x40), 2, Qt::SolidLine, Qt::FlatCap));
            p.setBrush(Qt::NoBrush);
            DrawNeedle(p, base_, tip_);
        },
        changed);
}
