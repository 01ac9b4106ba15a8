// Lamps and the hover-hints switch.
#include "displays/uMeter.h"
#include "platform/art.h"
#include "platform/image_control.h"
#include "shell/frmMain.h"

#include <algorithm>

// Paints the picture and keeps one entry per lamp in LampsShown, updated on a repaint, so a change
// of pixel ratio can draw every lamp again with its last picture; a null lamp or picture draws and
// records nothing.
void TMain::DrawLamp(ImageControl* lamp, const QPixmap* picture) {
    if (!lamp || !picture)
        return;
    lamp->drawPixmap(0, 0, *picture);
    const auto shown =
        std::find_if(LampsShown.begin(), LampsShown.end(), [lamp](const auto& l) { return l.first == lamp; });
    if (shown == LampsShown.end())
        LampsShown.emplace_back(lamp, picture);
    else
        shown->second = picture;
}

// GreenOn is null until start-up has made the pictures, so an early call returns without recording
// the ratio and the next call tries again.
void TMain::FollowPixelRatio() {
    const qreal ratio = devicePixelRatioF();
    if (ratio == ArtPixelRatio || !GreenOn)
        return;
    ArtPixelRatio = ratio;
    const QSize lampSize(13, 13);
    *RedOn = LoadArt(QStringLiteral("REDON"), lampSize, ratio);
    *RedOff = LoadArt(QStringLiteral("REDOFF"), lampSize, ratio);
    *GreenOn = LoadArt(QStringLiteral("GREENON"), lampSize, ratio);
    *GreenOff = LoadArt(QStringLiteral("GREENOFF"), lampSize, ratio);
    // The four pictures were replaced inside the same pixmaps, so the pointers kept in LampsShown
    // now show the new art.
    for (const auto& [lamp, picture] : LampsShown)
        lamp->drawPixmap(0, 0, *picture);
    MeterLeft->Redraw();
    MeterRight->Redraw();
    if (EnvelopeReady)
        DrawEnvelopePicture();
    if (EnvelopeMode) {
        LastProgressX = -1;
        if (EnvelopeReady)
            DrawProgressBar();
        else
            imgWindow->fill(QColor(0, 0, 0x80));
    } else {
        DrawAnalyserFromHistory();
    }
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
    // Flips 0 and 1; any other value, such as 2 from a damaged settings file, becomes 1, so the
    // lamp stays lit.
    HintsOn = HintsOn == 1 ? 0 : 1;
    SetHints();
}
