// Lamps and the hover-hints switch.
#include "platform/image_control.h"
#include "shell/frmMain.h"

void TMain::DrawLamp(ImageControl* lamp, const QPixmap* picture) {
    if (lamp && picture)
        lamp->drawPixmap(0, 0, *picture);
}

void TMain::ShowUnsaved() {
    DrawLamp(imgSave, RedOn.get());
}

void TMain::ShowSaved() {
    DrawLamp(imgSave, RedOff.get());
}

void TMain::SetHints() {
    DrawLamp(imgHints, HintsOn != 0 ? GreenOn.get() : GreenOff.get());
}

void TMain::sbHintsOnClick() {
    HintsOn = HintsOn == 1 ? 0 : 1;
    SetHints();
}
