// What a screen reader is told about each control of the window, and what its actions and values
// run: always the command a click or a drag runs.
#include "displays/uMeter.h"
#include "platform/accessibility.h"
#include "platform/bevel_box.h"
#include "platform/image_control.h"
#include "platform/string_grid.h"
#include "playlist/uDatabase.h"
#include "shell/frmMain.h"
#include "shell/uPlayerButton.h"
#include "sound/uVSlider.h"

#include <QFileInfo>
#include <algorithm>

namespace {

QString FirstLine(const QString& text) {
    return text.section(QLatin1Char('\n'), 0, 0);
}

// A panel's name is what it shows; a blank panel is called by its hint.
QString Shown(const Panel* panel) {
    const QString text = panel->text().trimmed();
    return text.isEmpty() ? FirstLine(panel->toolTip()) : text;
}

QString OnOff(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

} // namespace

void TMain::DescribeControls() {
    // ---- Buttons: the switches with a lamp are check boxes, lit meaning checked.
    const std::pair<int, const bool*> switches[] = {
        {19, &LoopTrack}, {20, &Shuffle}, {21, &LoopList}, {22, &EffectsOn}, {28, &MeterOnLine}};
    for (int n = 1; n <= kButtonCount; ++n) {
        const QString hint = QString::fromLatin1(ButtonHints[n]);
        AccessibleButtonInfo info;
        info.name = FirstLine(hint);
        info.description = hint;
        info.keys = KeysOfButton(n, false); // a media key is no key a user is told to press
        const bool repeats = n == 10 || n == 11 || n == 14 || n == 15;
        info.press = [this, n, repeats] {
            if (repeats) {
                ButtonDown(n);
                ButtonUp(n);
            } else {
                ButtonClick(n);
            }
        };
        for (const auto& [number, flag] : switches)
            if (number == n) {
                info.checkable = true;
                info.checked = [flag] { return *flag; };
            }
        if (n == 4) {
            info.checkable = true;
            info.checked = [this] { return HintsOn != 0; };
        } else if (n == 12) {
            info.checkable = true;
            info.checked = [this] { return SinglePlay || PlayOnceRequested; };
            info.enabled = [this] { return !Playing && !Paused && !SinglePlay; };
        } else if (n == 7 || n == 10 || n == 11 || (n >= 13 && n <= 16)) {
            // These do nothing to an empty list (nor to a window closing, whose list has gone).
            info.enabled = [this] { return Playlist && !Playlist->IsEmpty(); };
        }
        DescribeButton(Buttons[static_cast<size_t>(n)]->FImage, std::move(info));
    }

    // ---- Faders and knobs, in the units of the settings file.
    static const char* const bands[] = {"60", "125", "250", "500", "1000", "2000", "4000", "8000", "16000"};
    for (int i = 1; i <= 10; ++i) {
        TVertSlider* slider = EqSliders[static_cast<size_t>(i)].get();
        AccessibleRangeInfo info;
        if (i == 1) {
            info.name = QStringLiteral("Reverb");
            info.description = QStringLiteral("0 is dry");
        } else {
            info.name = QStringLiteral("Equaliser %1 Hz").arg(QLatin1String(bands[i - 2]));
            info.description = QStringLiteral("50 is flat; each step is 0.2 dB");
        }
        info.value = [slider] { return slider->GetPosition(); };
        info.setValue = [this, i](int p) { MoveEqSlider(i, p); };
        DescribeRange(slider->imgKnob, std::move(info));
    }
    DescribeRange(imgVolSlider, {QStringLiteral("Volume"), imgVolSlider->toolTip(), 0, 100, 1,
                                 [this] { return Volume; }, [this](int v) { SetVolumeKnob(v); }});
    DescribeRange(imgBalSlider,
                  {QStringLiteral("Balance"), QStringLiteral("-50 is left only, 50 right only"), -50, 50, 1,
                   [this] { return Balance; }, [this](int b) { SetBalanceKnob(b); }});

    // ---- The playlist: rows are entries; a row plays as on a double click.
    AccessibleGridInfo grid;
    grid.name = QStringLiteral("Playlist");
    grid.description = Playlist->Grid()->toolTip();
    grid.columns = {{TDatabase::ColNumber, QStringLiteral("Number")},
                    {TDatabase::ColTitle, QStringLiteral("Title")},
                    {TDatabase::ColLength, QStringLiteral("Length in seconds")}};
    grid.rowCount = [this] { return Playlist->Count(); };
    grid.rowState = [this](int row) {
        if (!TDatabase::IsPlayableFile(Playlist->Grid()->Cell(TDatabase::ColFileName, row)))
            return QStringLiteral("File missing or wrong extension");
        return Playlist->IsSkipped(row) ? QStringLiteral("Skipped") : QString();
    };
    grid.select = [this](int row) { Playlist->SelectRow(row); };
    grid.activate = [this](int row) {
        Playlist->SelectRow(row);
        if (TDatabase::IsPlayableFile(Playlist->Grid()->Cell(TDatabase::ColFileName, row)))
            PlaySelectedFromGrid();
    };
    grid.activateKeys = {QStringLiteral("Return")};
    DescribeGrid(Playlist->Grid(), std::move(grid));

    // ---- Panels: what they show. The clock changes every second and the countdown with it: they
    // are read when asked, and the countdown announced only when it starts or stops.
    DescribeText(pnlClock,
                 {[this] { return Shown(pnlClock); }, pnlClock->toolTip(), [] { return QString(); }});
    DescribeText(pnlTimeLeft, {[this] { return Shown(pnlTimeLeft); }, pnlTimeLeft->toolTip(),
                               [this] { return QString::number(pnlTimeLeft->text().isEmpty()); }});
    // A single file's name scrolls through the panel; its name is the file's, standing still.
    DescribeText(pnlScriptname, {[this] {
                                     return SinglePlay && !CurrentFile.isEmpty()
                                                ? QFileInfo(CurrentFile).fileName()
                                                : Shown(pnlScriptname);
                                 },
                                 pnlScriptname->toolTip(),
                                 {}});

    // ---- Lamps: what they show, named.
    const auto lamp = [](ImageControl* image, const QString& what, std::function<QString()> state) {
        DescribeText(
            image,
            {[what, state]() -> QString { return what + QStringLiteral(": ") + state(); }, QString(), {}});
    };
    const auto lit = [](const bool& flag) { return [&flag] { return OnOff(flag); }; };
    lamp(imgSave, QStringLiteral("Unsaved changes"),
         [this] { return OnOff(Playlist && Playlist->Modified()); });
    lamp(imgHints, QStringLiteral("Hover hints"), [this] { return OnOff(HintsOn != 0); });
    lamp(imgPlayOnce, QStringLiteral("Play once"), [this] { return OnOff(SinglePlay || PlayOnceRequested); });
    lamp(imgEnv, QStringLiteral("Envelope display"), lit(EnvelopeMode));
    lamp(img4KHz, QStringLiteral("Spectrum analyser 3.7 kHz"), lit(SaRange4k));
    lamp(img20KHz, QStringLiteral("Spectrum analyser 15 kHz"), lit(SaRange20k));
    lamp(imgPlay, QStringLiteral("Play"),
         [this] { return Paused ? QStringLiteral("blinking, paused") : OnOff(Playing || SinglePlay); });
    lamp(imgLoopTrack, QStringLiteral("Loop current track"), lit(LoopTrack));
    lamp(imgShuttle, QStringLiteral("Shuffle play"), lit(Shuffle));
    lamp(imgLoopList, QStringLiteral("Loop playlist"), lit(LoopList));
    lamp(imgRampSet, QStringLiteral("Equalizer and reverb"), lit(EffectsOn));
    lamp(imgOut, QStringLiteral("VU meters on output"), [this] { return OnOff(!MeterOnLine); });
    lamp(imgLine, QStringLiteral("VU meters on line"), lit(MeterOnLine));

    // ---- Displays: the picture named after its mode, the meters with their levels.
    DescribeDisplay(imgWindow, {QAccessible::Graphic,
                                [this] {
                                    if (EnvelopeMode)
                                        return QStringLiteral("Envelope");
                                    return SaRange20k ? QStringLiteral("Spectrum analyser, 15 kHz")
                                                      : QStringLiteral("Spectrum analyser, 3.7 kHz");
                                },
                                // The hint speaks of the analyser whatever is shown.
                                [this] {
                                    return EnvelopeMode ? QStringLiteral("Envelope of the whole track:\n"
                                                                         "  the line is the playing position")
                                                        : imgWindow->toolTip();
                                },
                                {}});
    const std::pair<TMeter*, const char*> meters[] = {{MeterLeft.get(), "VU meter, left"},
                                                      {MeterRight.get(), "VU meter, right"}};
    for (const auto& [meter, name] : meters)
        DescribeDisplay(meter->imgMeter, {QAccessible::ProgressBar,
                                          [name = QString::fromLatin1(name)] { return name; },
                                          {},
                                          [meter = meter] { return std::max(0, meter->Shown()); }});

    connect(this, &TMain::Ticked50ms, this, [] { AnnounceAccessibleChanges(); });
}
