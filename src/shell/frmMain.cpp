// Construction of the main window's fixed controls, start-up in its fixed order, and shut-down.
#include "shell/frmMain.h"

#include "displays/uMeter.h"
#include "platform/art.h"
#include "platform/bevel_box.h"
#include "platform/image_control.h"
#include "platform/startup_times.h"
#include "playlist/uDatabase.h"
#include "shell/command_line.h"
#include "shell/path_text.h"
#include "shell/uPlayerButton.h"
#include "sound/uVSlider.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QToolTip>
#include <QWindow>
#include <chrono>
#include <cstdio>

const char* const kWrongVersionText = "The player's sound engine is not the version it was built for.\n"
                                      "Reinstall the player, then restart.";

QString InitFailedText(const QString& reason) {
    const QString why = reason.isEmpty() ? QString() : QStringLiteral(": ") + reason;
    return QStringLiteral("Could not open the sound output") + why +
           QStringLiteral(".\nCheck that a sound device is connected and that the sound server "
                          "(PipeWire or PulseAudio) is running, then restart.");
}

namespace {
const QColor kNavy(0, 0, 0x80);
constexpr int kHintShowMs = 9000;

QFont fontOf(const char* family, int pixelHeight) {
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(pixelHeight);
    return f;
}
} // namespace

TMain::TMain(const TMainEnvironment& environment)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      dialogs_(environment.dialogs), arguments_(environment.arguments) {
    ExeDir = QDir::cleanPath(environment.exeDir);
    if (!ExeDir.endsWith(QLatin1Char('/')))
        ExeDir += QLatin1Char('/');
    SettingsDir = SettingsFolder(ExeDir, environment.exeDirWritable);
    BuildControls();
    StartupMark("controls");
    qApp->installEventFilter(this);
    FormCreate();
}

TMain::~TMain() {
    qApp->removeEventFilter(this);
    FormDestroy();
}

// ---- The fixed controls -----------------------------------------------------------------------

Panel* TMain::MakePanel(int left, int top, int width, int height, const QString& caption) {
    auto* panel = new Panel(this);
    panel->setGeometry(left, top, width, height);
    panel->setFont(fontOf("Trebuchet MS", 13));
    panel->setText(caption);
    return panel;
}

QLabel* TMain::MakeLabel(const QString& caption, int left, int top, int pixelHeight) {
    auto* label = new QLabel(caption, this);
    label->setFont(fontOf("Tahoma", pixelHeight));
    // The colours by palette: a style sheet would put every label through the style-sheet engine.
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, Qt::white);
    colours.setColor(QPalette::Window, Qt::black);
    label->setPalette(colours);
    label->setAutoFillBackground(true);
    label->adjustSize();
    label->move(left, top);
    return label;
}

ImageControl* TMain::MakeLamp(int left, int top) {
    auto* lamp = new ImageControl(this);
    lamp->setGeometry(left, top, 13, 13);
    return lamp;
}

void TMain::BuildControls() {
    setWindowTitle(QStringLiteral("Zelvo's MP3 Player"));
    setFixedSize(794, 568);
    move(0, 0); // the designed place; the settings file may move it
    setFont(fontOf("Tahoma", 11));

    pnlClock = MakePanel(259, 12, 121, 24, QStringLiteral("12:00:00 AM"));
    pnlClock->setToolTip(QStringLiteral("Local Time"));

    sbxWindow = new BevelBox(this, kNavy, true);
    sbxWindow->setGeometry(33, 51, 347, 92);
    imgWindow = new ImageControl(sbxWindow->inner());
    imgWindow->setGeometry(0, 0, 343, 92);
    imgWindow->setAttribute(Qt::WA_OpaquePaintEvent); // repainted every frame: nothing under it to paint
    imgWindow->setFramePaced(true);
    imgWindow->fill(kNavy);
    connect(imgWindow, &ImageControl::frameWanted, this, &TMain::WakeDisplays);
    connect(imgWindow, &ImageControl::mouseDown, this, [this](Qt::MouseButton, int x, int) {
        if (StartupDone)
            imgWindowMouseDown(x);
    });

    pnlScriptname = MakePanel(33, 158, 184, 24, QString());
    pnlScriptname->setToolTip(QStringLiteral("Current playlist's file name"));
    pnlTimeLeft = MakePanel(260, 158, 121, 24, QString());
    connect(pnlTimeLeft, &Panel::mouseDown, this, [this](Qt::MouseButton, int x, int) {
        if (StartupDone)
            pnlTimeLeftMouseDown(x);
    });

    sbxFileEdit = new BevelBox(this, Qt::black, false);
    sbxFileEdit->setGeometry(33, 228, 347, 317);

    ScrollBox1 = new BevelBox(this, Qt::black, false);
    ScrollBox1->setGeometry(479, 203, 297, 121);
    imgVolBkgnd = new ImageControl(ScrollBox1->inner());
    imgVolBkgnd->setGeometry(9, 9, 268, 52);
    imgBalBkgnd = new ImageControl(ScrollBox1->inner());
    imgBalBkgnd->setGeometry(9, 60, 268, 52);
    imgVolSlider = new ImageControl(ScrollBox1->inner());
    imgVolSlider->setGeometry(0, 22, 39, 27);
    imgVolSlider->setToolTip(QStringLiteral("Volume"));
    imgBalSlider = new ImageControl(ScrollBox1->inner());
    imgBalSlider->setGeometry(125, 73, 39, 27);
    imgBalSlider->setToolTip(QStringLiteral("Balance"));

    MakeLabel(QStringLiteral("Out"), 608, 20);
    MakeLabel(QStringLiteral("Line"), 607, 56);
    MakeLabel(QStringLiteral("Env"), 411, 55)
        ->setToolTip(QStringLiteral("Show current media file's envelope"));
    MakeLabel(QStringLiteral("3.7 KHz"), 411, 78)
        ->setToolTip(QStringLiteral("Spectrum analyzer's range = 0 to 3.7 kHz"));
    MakeLabel(QStringLiteral("15 KHz"), 411, 101)
        ->setToolTip(QStringLiteral("Spectrum analyzer's range = 0 to 15 kHz"));
    MakeLabel(QStringLiteral("Volume"), 408, 231, 13);
    MakeLabel(QStringLiteral("Balance"), 407, 280, 13);
    MakeLabel(QStringLiteral("Reverb"), 407, 330);
    const struct {
        const char* caption;
        int left;
    } bandLabels[] = {{"60", 456},   {"125", 488},  {"250", 525},  {"500", 561},  {"1000", 594},
                      {"2000", 630}, {"4000", 665}, {"8000", 702}, {"16000", 734}};
    for (const auto& b : bandLabels)
        MakeLabel(QString::fromLatin1(b.caption), b.left, 330);

    imgSave = MakeLamp(122, 17);
    imgHints = MakeLamp(185, 17);
    imgPlayOnce = MakeLamp(231, 164);
    imgEnv = MakeLamp(392, 55);
    img4KHz = MakeLamp(392, 78);
    img20KHz = MakeLamp(392, 101);
    imgPlay = MakeLamp(495, 124);
    imgLoopTrack = MakeLamp(589, 124);
    imgShuttle = MakeLamp(637, 124);
    imgLoopList = MakeLamp(686, 124);
    imgRampSet = MakeLamp(732, 124);
    imgOut = MakeLamp(611, 38);
    imgLine = MakeLamp(611, 74);

    FrameTimeUs = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    const int64_t startUs = FrameTimeUs();
    Frames.reset(startUs);
    FiftyMsTicks.reset(startUs + 50000);
    SecondTicks.reset(startUs + 1000000);
    tmr10Millisec.setTimerType(Qt::PreciseTimer); // a coarse timer may wake early, above the refresh rate
    tmr10Millisec.setInterval(FrameClock::intervalMs(screen() ? screen()->refreshRate() : 0.0));
    tmrPauseDisplay.setInterval(400);
    connect(&tmr10Millisec, &QTimer::timeout, this, &TMain::RunFrame);
    connect(&tmrPauseDisplay, &QTimer::timeout, this, &TMain::tmrPauseDisplayTimer);
    connect(&tmrAutoRepeat, &QTimer::timeout, this, &TMain::tmrAutoRepeatTimer);
    tmrDeviceLost.setSingleShot(true);
    tmrDeviceLost.setInterval(kDeviceGraceMs);
    connect(&tmrDeviceLost, &QTimer::timeout, this, &TMain::tmrDeviceLostTimer);
    tmr10Millisec.start();

    OpenMediaFolder.kind = FileDialogSettings::Folder;
    OpenMediaFiles = {FileDialogSettings::Open,
                      QString(),
                      QStringLiteral("MP3 and Wave Files|*.mp3; *.wav"),
                      QString(),
                      QString(),
                      1,
                      true};
    OpenScriptFile = {FileDialogSettings::Open,
                      QStringLiteral(".m3u"),
                      QStringLiteral("Playlist Files (*.m3u)|*.m3u|Spreadsheet Files (*.csv)|*.csv"),
                      QString(),
                      QString(),
                      1,
                      false};
    SaveScriptFile = {FileDialogSettings::Save,
                      QStringLiteral(".m3u"),
                      QStringLiteral("Playlist Files  (*.m3u)|*.m3u|Spreadsheet Files (*.csv)|*.csv"),
                      QString(),
                      QString(),
                      1,
                      false};
    OpenPlayOnce = {FileDialogSettings::Open,
                    QStringLiteral(".mp3"),
                    QStringLiteral("MP3 Files (*.mp3)|*.mp3"),
                    QString(),
                    QString(),
                    1,
                    false};
    OpenEqlFiles = {FileDialogSettings::Open,
                    QStringLiteral(".eql"),
                    QStringLiteral("Equalizer Setups (*.eql)|*.eql"),
                    QString(),
                    QString(),
                    1,
                    false};
    SaveEqlFiles = {FileDialogSettings::Save,
                    QStringLiteral(".eql"),
                    QStringLiteral("Equalizer Setups (*.eql)|*.eql"),
                    QString(),
                    QString(),
                    1,
                    false};
}

// ---- Start-up ---------------------------------------------------------------------------------

void TMain::FormCreate() {
    // Single instance: handled before the window exists (main.cpp), which calls BringToFront.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);

    Random.seed(static_cast<std::mt19937::result_type>(QDateTime::currentMSecsSinceEpoch()));

    if ((BASS_GetVersion() >> 16) != kBassInterfaceLevel) {
        StayHalfBuilt();
        dialogs_->ShowError(QString::fromLatin1(kWrongVersionText));
        return;
    }
    if (!BASS_Init(BASS_DEVICE_DEFAULT, 44100, 0, this, nullptr)) {
        StayHalfBuilt();
        dialogs_->ShowMessage(InitFailedText(QString::fromLocal8Bit(BASS_InitFailure())));
        return;
    }
    BASS_SetConfig(BASS_CONFIG_BUFFER, 1000);
    StartupMark("audio");
    Playlist = new TDatabase(33, 228, 347, 317, this);
    AcceptPlaylistDrops();

    const QSize lampSize(13, 13);
    ArtPixelRatio = devicePixelRatioF();
    RedOn = std::make_unique<QPixmap>(LoadArt(QStringLiteral("REDON"), lampSize, ArtPixelRatio));
    RedOff = std::make_unique<QPixmap>(LoadArt(QStringLiteral("REDOFF"), lampSize, ArtPixelRatio));
    GreenOn = std::make_unique<QPixmap>(LoadArt(QStringLiteral("GREENON"), lampSize, ArtPixelRatio));
    GreenOff = std::make_unique<QPixmap>(LoadArt(QStringLiteral("GREENOFF"), lampSize, ArtPixelRatio));

    DrawLamp(imgSave, RedOff.get());
    for (ImageControl* lamp : {imgHints, imgPlayOnce, imgEnv, img4KHz, img20KHz, imgPlay, imgLoopTrack,
                               imgShuttle, imgLoopList, imgRampSet, imgOut, imgLine})
        DrawLamp(lamp, GreenOff.get());
    StartupMark("lamps");

    ReadSettings();
    StartupMark("settings");
    ReopenLastPlaylist();
    StartupMark("list");

    OpenScriptFile.initialDir = PlaylistDir;
    SaveScriptFile.initialDir = PlaylistDir;
    OpenMediaFiles.initialDir = MediaDir;

    pnlTimeLeft->setToolTip(QStringLiteral("Play countdown\nClick to position playback point"));
    imgWindow->setToolTip(QStringLiteral("Spectrum Analyzer:\n  0 dB full scale, 10 dB per horizontal "
                                         "division\n  1 kHz per vertical division"));

    CreateButtons();
    StartupMark("buttons");
    ConnectSliderKnobs();
    LoadSliderBitmaps();
    CreateEqSliders();
    StartupMark("sliders");
    MeterLeft = std::make_unique<TMeter>(467, 24, this);
    MeterRight = std::make_unique<TMeter>(639, 24, this);
    MeterLeft->SetLevel(0);
    MeterRight->SetLevel(0);
    for (const TMeter* meter : {MeterLeft.get(), MeterRight.get()})
        connect(meter->imgMeter, &ImageControl::frameWanted, this, &TMain::WakeDisplays);
    // Qt works out what covers a repainted control by walking the siblings stacked above it. The
    // clock and the displays repaint most often and nothing overlaps them, so they go on top.
    const std::initializer_list<QWidget*> often = {pnlClock, pnlTimeLeft, sbxWindow, MeterLeft->imgMeter,
                                                   MeterRight->imgMeter};
    for (QWidget* widget : often)
        widget->raise();
    // The restored source is inverted so that one click restores it and lights its lamp.
    MeterOnLine = !MeterOnLine;
    sbMeterClick();

    EnvelopeBitmap = std::make_unique<QPixmap>(BlankPicture(imgWindow->size(), ArtPixelRatio));
    EnvelopeBitmap->fill(kNavy);

    InitSliderPositions();
    SetVolume(Volume, Balance);
    StartupMark("meters");
    SetUpKeyboardReach();
    DescribeControls();
    StartupMark("accessibility");

    RunCommandLine();
    StartupDone = true;
    StartupMark("command");
}

// Without the audio layer nothing that the timers, keys and clicks drive is ever made. The timers
// stop before the message box, whose modal loop would run them; keys and clicks wait for
// StartupDone, which never comes.
void TMain::StayHalfBuilt() {
    tmr10Millisec.stop();
}

void TMain::ReopenLastPlaylist() {
    if (PlaylistFile.isEmpty() || !QFileInfo(PlaylistFile).isFile()) {
        PlaylistFile.clear();
        return;
    }
    pnlScriptname->setText(QFileInfo(PlaylistFile).fileName());
    // Compared case and all: any other extension keeps the name but loads nothing.
    const QString ext = ExtensionOf(PlaylistFile);
    if (ext == QLatin1String(".m3u"))
        Playlist->LoadM3U(PlaylistFile);
    else if (ext == QLatin1String(".csv"))
        Playlist->LoadCSV(PlaylistFile);
}

void TMain::RunCommandLine() {
    const QString cmdText = JoinQuoted(arguments_);
    const QString file = CommandLineFile(CommandLinePaths(arguments_, QDir::currentPath()));
    if (!file.isEmpty()) {
        OpenFileNamed(file);
        return;
    }
    CurrentFile.clear();
    // Neither a file to play nor a list: show what was given, when it was more than one thing.
    const QStringList params = BlankSeparatedParams(cmdText); // [0] is the program
    const qsizetype paramCount = params.size() - 1;
    if (paramCount > 1) {
        for (qsizetype i = 1; i <= paramCount; ++i)
            dialogs_->ShowMessage(params[i]);
    }
}

// ---- Shut-down --------------------------------------------------------------------------------

void TMain::closeEvent(QCloseEvent* event) {
    if (closing_) { // closed already (a signal and the quit it starts both close)
        event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    closing_ = true;
    FormClose();
    event->accept();
}

bool TMain::FormCloseQuery() {
    StopFolderAdd(); // what was added so far is what the save question is about
    if (unattended_ || !Playlist || !Playlist->Modified())
        return true;
    // Yes and No are the answers; Escape or the box's close button keeps the window and the list.
    const std::optional<bool> save = dialogs_->AskYesNoOrDismiss(
        QStringLiteral("Your file has not been saved.  Do you want to save it before exiting the program?"));
    if (!save)
        return false;
    if (*save)
        QuickSave();
    return true;
}

void TMain::FormClose() {
    if (!unattended_) {
        WriteSettings();
        return;
    }
    // Logout, shutdown, a signal: nobody is there to answer a message box.
    QString error;
    if (!WriteSettingsFile(error))
        std::fprintf(stderr, "korvane: %s\n", qPrintable(error.replace(QLatin1Char('\n'), QLatin1Char(' '))));
}

void TMain::CloseUnattended() {
    unattended_ = true;
    close();
}

void TMain::WriteSettingsAtExit() {
    if (closing_)
        return;
    closing_ = true;
    QString error;
    WriteSettingsFile(error); // no message: there is no display left to show one
}

void TMain::CommitSessionData(bool mayAsk) {
    if (closing_ || !mayAsk || !Playlist || !Playlist->Modified())
        return;
    if (dialogs_->AskYesNo(QStringLiteral(
            "Your file has not been saved.  Do you want to save it before exiting the program?")))
        QuickSave();
}

void TMain::FormDestroy() {
    if (destroyed_)
        return;
    destroyed_ = true;
    RedOn.reset();
    RedOff.reset();
    GreenOn.reset();
    GreenOff.reset();
    EnvelopeBitmap.reset();
    BASS_Free();
    MeterLeft.reset();
    MeterRight.reset();
    delete Playlist;
    Playlist = nullptr;
}

void TMain::BringToFront(const QString& token) {
    if (isMinimized())
        showNormal();
    raise();
    // Qt's Wayland client activates with the token it finds here, as for its first window: the
    // compositor then lets the window come forward. Gone again at once, so that nothing started
    // later (the help page's viewer) inherits a used token.
    if (!token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.toLatin1());
    activateWindow();
    qunsetenv("XDG_ACTIVATION_TOKEN");
}

// ---- Hints, key preview and the window being seen
// ------------------------------------------------------------------------------------

// One switch governs every hint of the window, and a hint stays up for a fixed time.
bool TMain::eventFilter(QObject* watched, QEvent* event) {
    // Shown, hidden, minimised or restored: the display tick's rate depends on it.
    if ((event->type() == QEvent::Expose && watched == windowHandle()) ||
        (event->type() == QEvent::WindowStateChange && watched == this))
        UpdateTickRate();
    if (event->type() == QEvent::ScreenChangeInternal && watched == this)
        FollowPixelRatio();
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::Drop:
    case QEvent::WindowActivate:
        Stir(); // whatever it does, the 50 ms tick publishes and follows it
        break;
    default:
        break;
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
        return PreviewKey(watched, static_cast<QKeyEvent*>(event));
    if (event->type() != QEvent::ToolTip)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return false;
    if (HintsOn == 0) {
        QToolTip::hideText();
        return true;
    }
    // A part of a control, such as the grid's viewport, shows the hint of the control.
    while (widget->toolTip().isEmpty() && widget != this)
        widget = widget->parentWidget();
    if (widget->toolTip().isEmpty())
        return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), widget->toolTip(), widget, QRect(), kHintShowMs);
    return true;
}

// ---- Timers: each part fills in its own work --------------------------------------------------

void TMain::tmr10MillisecTimer() {
    if (!StartupDone)
        return;
    MeterTick();
    AnalyserTick();
}
