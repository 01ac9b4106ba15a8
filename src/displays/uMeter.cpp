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

} // namespace

TMeter::TMeter(int32_t X, int32_t Y, QWidget* Owner)
    : imgMeter(new ImageControl(Owner)), FaceBitmap(LoadArt(QStringLiteral("METER"), QSize(128, 64))),
      WorkBitmap(FaceBitmap.size()) {
    imgMeter->setGeometry(X, Y, 128, 64);
    imgMeter->setAttribute(Qt::WA_OpaquePaintEvent); // the face covers it all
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

void TMeter::SetLevel(int32_t Level) {
    const int32_t a = Average(std::clamp(Level, 0, 100));
    // The picture only depends on the mean: an unchanged mean keeps the picture shown.
    if (a == shown_)
        return;
    shown_ = a;
    const double theta = (128.0 - 0.76 * a) * std::numbers::pi / 180.0;
    const QPoint tip(64 + RoundHalfEven(66.0 * std::cos(theta)), 88 - RoundHalfEven(66.0 * std::sin(theta)));
    const QPoint base(RoundHalfEven(0.44 * a + 42.0), 54);
    if (WorkBitmap.size() != FaceBitmap.size())
        WorkBitmap = QPixmap(FaceBitmap.size());
    {
        QPainter p(&WorkBitmap);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawPixmap(0, 0, FaceBitmap);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 2, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        p.drawLine(base, tip);
    }
    imgMeter->setPicture(WorkBitmap);
}
