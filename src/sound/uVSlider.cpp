/*
 * Builds a fader from a bevelled frame, a scale picture and a knob picture raised above the scale.
 * The knob's top, from 1 to 171, maps to positions 100 down to 0 at 1.7 pixels a step. Press, move
 * and release on the knob form a drag, and each move reports the new position to the main window.
 */
#include "sound/uVSlider.h"

#include "platform/bevel_box.h"
#include "platform/image_control.h"
#include "shell/frmMain.h"

#include <algorithm>
#include <cmath>

TVertSlider::TVertSlider(int32_t X, int32_t Y, int32_t Index_, bool CentreMark, TMain* Owner)
    : Index(Index_), sbxFrame(new BevelBox(Owner, Qt::black, false)), imgScale(nullptr), imgKnob(nullptr),
      owner_(Owner) {
    sbxFrame->setGeometry(X, Y, 36, 200);
    imgScale = new ImageControl(sbxFrame->inner());
    imgScale->setGeometry(0, 0, 36, 200);
    imgScale->setArt(CentreMark ? QStringLiteral("CENTERMARK") : QStringLiteral("NOCENTERMARK"));
    imgKnob = new ImageControl(sbxFrame->inner());
    imgKnob->setGeometry(9, CentreMark ? 86 : 171, 17, 25);
    imgKnob->setArt(QStringLiteral("VSLIDER"));
    imgKnob->raise();
    QObject::connect(imgKnob, &ImageControl::mouseDown, imgKnob,
                     [this](Qt::MouseButton, int, int y) { KnobMouseDown(y); });
    QObject::connect(imgKnob, &ImageControl::mouseMove, imgKnob, [this](int, int y) { KnobMouseMove(y); });
    QObject::connect(imgKnob, &ImageControl::mouseUp, imgKnob,
                     [this](Qt::MouseButton, int, int) { KnobMouseUp(); });
    sbxFrame->show();
}

TVertSlider::~TVertSlider() {
    delete imgKnob;
    delete imgScale;
    delete sbxFrame;
}

int32_t TVertSlider::GetPosition() const {
    // A top of 1 reads 100, 171 reads 0 and 86 reads 50.
    return static_cast<int32_t>(std::nearbyint(100.0 - (imgKnob->y() - 1) / 1.7));
}

void TVertSlider::SetPosition(int32_t P) {
    P = std::clamp(P, 0, 100);
    imgKnob->move(imgKnob->x(), 1 + static_cast<int>(std::nearbyint((100 - P) * 1.7)));
}

void TVertSlider::KnobMouseDown(int Y) {
    GrabY = Y;
    Dragging = true;
}

void TVertSlider::KnobMouseMove(int Y) {
    if (!Dragging)
        return;
    // The knob keeps the offset at which it was grabbed and stays between MinTop and MaxTop.
    const int t = std::clamp(imgKnob->y() - GrabY + Y, MinTop, MaxTop);
    imgKnob->move(imgKnob->x(), t);
    owner_->UpdateEqPositon(GetPosition(), Index);
}

void TVertSlider::KnobMouseUp() {
    Dragging = false;
}

void TMain::CreateEqSliders() {
    for (int i = 1; i <= 10; ++i) {
        auto& slider = EqSliders[static_cast<size_t>(i)];
        // Faders stand 36 pixels apart starting at x 408; only fader 1, the reverb, has no centre
        // mark.
        slider = std::make_unique<TVertSlider>(36 * i + 372, 346, i, i != 1, this);
        slider->SetPosition(EqPositions[static_cast<size_t>(i)]);
    }
}
