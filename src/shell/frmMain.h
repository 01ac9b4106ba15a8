// The main window: owns every control, the player's shared state and the start-up and shut-down
// order. Its methods live in the files of the folders that own them (shell/, playlist/, playback/,
// sound/, displays/). Everything runs on the UI thread.
#pragma once

#include "audio/bass.h"
#include "platform/dialogs.h"
#include "platform/file_places.h"
#include "shell/frame_clock.h"

#include <QLabel>
#include <QPixmap>
#include <QTime>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

class BevelBox;
class TDatabase;
struct TDBRec;
class Panel;
class ImageControl;
class TPlayerButton;
class TVertSlider;
class TMeter;
class FocusMark;
class FolderAdd;
class QKeyEvent;
class QPainter;

// What the window needs from outside: where it lives, what it was started with, and who shows
// its dialogs. Tests pass a temporary directory and scripted dialogs.
struct TMainEnvironment {
    QString exeDir;        // the program's directory, with or without a trailing separator
    QStringList arguments; // program path first, then the arguments
    Dialogs* dialogs = nullptr;
    FolderTest exeDirWritable; // whether the settings may live in exeDir; empty: ask the system
};

class TMain : public QWidget {
    Q_OBJECT
public:
    static constexpr int kButtonCount = 31;

    explicit TMain(const TMainEnvironment& environment);
    ~TMain() override; // FormDestroy

    // ---- Shared player state ---------------------------------------------------------------
    bool StartupDone = false;
    uint8_t HintsOn = 1; // a byte: the toggle maps exactly 1 to 0 and anything else to 1
    bool EffectsOn = false;
    bool MeterOnLine = false;
    bool SaRange4k = true;
    bool SaRange20k = false;
    bool EnvelopeMode = false;
    bool Playing = false;
    bool SinglePlay = false;
    bool Paused = false;
    bool PlayOnceRequested = false;
    bool StopRequested = false;
    bool TrackStarted = false;
    bool LoopTrack = false;
    bool LoopList = false;
    bool Shuffle = false;
    int32_t RepeatMoveUp = 0;
    int32_t RepeatMoveDown = 0;
    int32_t RepeatFileUp = 0;
    int32_t RepeatFileDown = 0;
    int32_t LastShuffleIndex = 0;
    bool EnvelopeReady = false;

    QString ExeDir;
    QString SettingsDir; // ExeDir when the user can write it, else the user's configuration folder
    QString MediaDir;
    QString PlaylistDir;
    QString PlaylistFile;
    QString EqDir;
    std::array<int32_t, 11> EqPositions{}; // [1] reverb, [2..10] bands; [0] unused
    int32_t Volume = 0;
    int32_t Balance = 0;
    int32_t LeftLevel = 0;
    int32_t RightLevel = 0;

    TDatabase* Playlist = nullptr; // made at start-up, freed last
    // The volume root last chosen for playlist paths without a drive; lasts for the run.
    QString MediaDriveLetter;
    // Shows TMediaDriveForm and returns MediaDriveLetter, changed only when the user chose OK.
    QString AskMediaDrive();
    HSTREAM CurrentStream = 0;
    QString CurrentFile;
    int64_t CurrentLengthBytes = 0; // 64 bits: tracks longer than 3 h 22 min keep a true length
    double CurrentLengthSecs = 0.0;

    // Lamp pictures, made at start-up.
    std::unique_ptr<QPixmap> RedOn, RedOff, GreenOn, GreenOff;
    qreal ArtPixelRatio = 1.0; // of the lamp pictures and the envelope
    QPoint PlaceRead;          // the window's place as the settings file gave it
    // What each lamp shows, to draw it again at another resolution.
    std::vector<std::pair<ImageControl*, const QPixmap*>> LampsShown;
    // The finished envelope of the current file, the size of imgWindow.
    std::unique_ptr<QPixmap> EnvelopeBitmap;

    // ---- Controls ----------------------------------------------------------------------------
    Panel* pnlClock = nullptr;
    BevelBox* sbxWindow = nullptr;
    ImageControl* imgWindow = nullptr;
    Panel* pnlScriptname = nullptr;
    Panel* pnlTimeLeft = nullptr;
    BevelBox* sbxFileEdit = nullptr;
    BevelBox* ScrollBox1 = nullptr;
    ImageControl* imgVolBkgnd = nullptr;
    ImageControl* imgBalBkgnd = nullptr;
    ImageControl* imgVolSlider = nullptr;
    ImageControl* imgBalSlider = nullptr;

    ImageControl* imgSave = nullptr;
    ImageControl* imgHints = nullptr;
    ImageControl* imgPlayOnce = nullptr;
    ImageControl* imgEnv = nullptr;
    ImageControl* img4KHz = nullptr;
    ImageControl* img20KHz = nullptr;
    ImageControl* imgPlay = nullptr;
    ImageControl* imgLoopTrack = nullptr;
    ImageControl* imgShuttle = nullptr;
    ImageControl* imgLoopList = nullptr;
    ImageControl* imgRampSet = nullptr;
    ImageControl* imgOut = nullptr;
    ImageControl* imgLine = nullptr;

    QTimer tmr10Millisec; // the window's one clock: it also runs the 50 ms and 1 s ticks (RunFrame)
    QTimer tmrPauseDisplay;
    QTimer tmrAutoRepeat;

    FileDialogSettings OpenMediaFiles;
    FileDialogSettings OpenMediaFolder; // Ctrl+Shift+A
    FileDialogSettings OpenScriptFile;
    FileDialogSettings SaveScriptFile;
    FileDialogSettings OpenPlayOnce;
    FileDialogSettings OpenEqlFiles;
    FileDialogSettings SaveEqlFiles;

    std::array<std::unique_ptr<TPlayerButton>, kButtonCount + 1> Buttons; // [1..31]

    // ---- Start-up and shut-down ----------------------------------------------------------------
    void FormCreate();
    // The quit prompt for an unsaved list: false, and the window stays, when it is set aside.
    bool FormCloseQuery();
    void FormClose();
    void FormDestroy();
    // Closes as the window's close does, but asks nothing: nobody is there to answer (a signal at
    // logout or shutdown). The settings file is written; an unsaved playlist is not saved.
    void CloseUnattended();
    // The program is ending without a close (the display went away): keep the settings, quietly.
    void WriteSettingsAtExit();
    // The session manager is about to end the session: the one moment left to ask about an unsaved
    // playlist.
    void CommitSessionData(bool mayAsk);
    // A later copy of the program asked for us; `token` is the desktop's launch token it was given.
    void BringToFront(const QString& token = {});

    // ---- Lamps and hints -------------------------------------------------------------------------
    void ShowUnsaved();
    void ShowSaved();
    void SetHints();
    void sbHintsOnClick();
    void DrawLamp(ImageControl* lamp, const QPixmap* picture);
    // The window is on a screen of another resolution than its artwork: lamps, meters and displays
    // are drawn anew for it (controls showing plain artwork follow by themselves).
    void FollowPixelRatio();

    // ---- Keys and help ---------------------------------------------------------------------------
    // The Windows-style virtual-key code of the keys the window handles; 0 for any other key.
    static uint16_t VirtualKeyOf(const QKeyEvent& event);
    // Runs before the focused control; sets Key to 0 to keep the key from it.
    void FormKeyDown(uint16_t& Key, Qt::KeyboardModifiers Shift);
    void OpenHelp();

    // ---- Keyboard reach and screen readers --------------------------------------------------------
    // Keys of the commands that had none, and the media keys; true when the key ran one.
    bool CommandKeyDown(const QKeyEvent& event);
    // Every key that runs button n's command (the one to press first), with the media keys or not.
    static QStringList KeysOfButton(int32_t n, bool mediaKeys = true);
    static constexpr double kSeekStepSeconds = 5.0;
    // Moves the playing track `seconds` on (back when negative), as a click on the countdown would.
    void SeekBy(double seconds);
    // Focus policies, the Tab order and the focus mark.
    void SetUpKeyboardReach();
    // Keys of the control that has the focus: true when it used the key.
    bool FocusedControlKey(QWidget* focused, const QKeyEvent& event);
    // Names, roles, actions and values of every control for screen readers.
    void DescribeControls();
    FocusMark* KeyboardFocusMark = nullptr;
    int32_t ButtonHeldByKey = 0; // the button a key holds down, 0 for none

    // ---- Button bar ------------------------------------------------------------------------------
    void CreateButtons();
    void ButtonClick(int32_t Index);
    void ButtonDown(int32_t Index);
    void ButtonUp(int32_t Index);

    // ---- Steps of start-up that belong to later parts of the program -----------------------------
    void ReadSettings();
    void WriteSettings();
    // Writes the settings file; false, with the reason in `error`, when it could not.
    bool WriteSettingsFile(QString& error);
    void ReopenLastPlaylist();
    void LoadSliderBitmaps();
    void RunCommandLine();
    // The command line's file: an .mp3 plays once, an .m3u is opened and played.
    void OpenFileNamed(const QString& item);
    // A later copy hands over the file of its command line: empty when taken (it is opened, and
    // the window comes forward with `token`, once the later copy has its answer), else why not.
    QString TakeFileFromLaterCopy(const QString& path, const QString& token);
    void OpenFromLaterCopy(const QString& path);

    // ---- Playlist commands -----------------------------------------------------------------------
    void sbNewPlaylistClick();
    void sbOpenPlaylistClick();
    // Asks to save a changed list first; false when the user chose to save, which ends the open.
    bool MayReplacePlaylist();
    void OpenPlaylistFile(const QString& path);
    void sbSavePlaylistClick();
    void SavePlaylistAs();
    void QuickSave();
    // The save dialog's type changed to `filterIndex` (1 M3U, 2 CSV): the name with the new extension.
    static QString SaveScriptFileTypeChange(int filterIndex, const QString& name);
    void sbOpenFilesClick();
    void AddMediaFiles(const QStringList& paths);
    // One file as Add adds a chosen file: tested, its length scanned, appended.
    void AddMediaFile(const QString& path);
    // Ctrl+Shift+A: a folder chooser, then the folder's music added.
    void sbOpenFolderClick();
    // Folders walked for their MP3 and WAV files (and media files among them), added as Add adds
    // them, in slices from the event loop.
    void AddFolders(const QStringList& items);
    // Stops a folder add under way; false when none runs.
    bool StopFolderAdd();
    FolderAdd* FolderAdding = nullptr;
    // Files dropped on the playlist: media files are added, a single list is opened.
    void AcceptPlaylistDrops();
    void DropFiles(const QStringList& paths);
    void AddCurrentFile();
    void sbCopyTrackClick();
    void sbCutTrackClick();
    void sbPasteTrackClick();
    void sbToTopClick();
    void sbToBottomClick();
    void sbFileUpMouseDown();
    void sbFileUpMouseUp();
    void sbFileDownMouseDown();
    void sbFileDownMouseUp();
    void sbMoveUpMouseDown();
    void sbMoveUpMouseUp();
    void sbMoveDownMouseDown();
    void sbMoveDownMouseUp();
    static QString TitleFromFileName(const QString& name);
    static int32_t TrackLengthSeconds(const QString& path);

    // ---- Playback ----------------------------------------------------------------------------------
    HSYNC EndSync = 0;
    void sbPlayClick();
    void PlayFromButton();
    void PlaySelected();
    // PlaySelected, but the entry waits paused at its start: a paused player that the media controls
    // move to another track stays paused.
    void CueSelected();
    void LoadSelected(bool paused);
    void PlaySelectedFromGrid();
    void sbFirstTrackClick();
    void sbPreviousTrackClick();
    void sbNextTrackClick();
    void sbLastTrackClick();
    static bool Test(const TDBRec& rec);
    bool AnyPlayable() const; // whether any entry passes Test
    void sbStopClick();
    void StopPlayback();
    void sbPlayOnceClick();
    bool LoadSingleFile(const QString& path);
    void ReleaseStream();
    bool StartStream(const QString& path, bool fromPlaySelected, bool start = true);
    // What is true of a file that gave no stream: it is gone, or it is there and cannot be read.
    static QString CannotOpenText(const QString& path);
    // Back to idle after a file gave no stream, then says why: lamps, the media controls and a
    // screen reader agree that nothing plays while the message is up.
    void StopCannotOpen(const QString& path);

    // ---- The sound output away (playback/device_events.cpp) ----------------------------------------
    // How long the player waits, paused, for the device to come back before it says so.
    static constexpr int kDeviceGraceMs = 5000;
    static void BASS_DeviceCallback(HSYNC handle, HCHANNEL channel, uint32_t what, void* user);
    void DeviceEvent(HCHANNEL channel, uint32_t what);
    // Plays CurrentStream; without a device, shows the player paused until it is back.
    bool PlayCurrent();
    void PlayRefused();
    void HoldForDevice();
    void ResumeAfterDevice();
    // The user asked for the pause: a device back does not end it.
    void KeepPaused();
    void tmrDeviceLostTimer();
    bool DeviceHeld = false; // paused by a lost device, to play on when it is back
    QTimer tmrDeviceLost;    // single shot: kDeviceGraceMs after the loss

    // ---- End of track -------------------------------------------------------------------------------
    static void BASS_Callback(HSYNC handle, HCHANNEL channel, uint32_t data, void* user);
    void EndOfStream(HCHANNEL channel);
    void sbLoopTrackClick();
    void sbLoopListClick();
    void sbRandomClick();
    // Shuffle draws through this; tests may seed it.
    std::mt19937 Random;

    // ---- Gapless changes (playback/next_entry.cpp) ----------------------------------------------------
    // Near the end of the current track, the entry its end is expected to start is opened, primed and
    // queued behind it in the audio layer, which starts it with the frame after the track's last. The
    // end of the track still decides, and takes the queued stream only when it picks the same entry.
    struct QueuedEntry {
        HSTREAM follows = 0; // the stream it is queued behind
        HSTREAM stream = 0;
        int32_t row = -1;
        QString file;
        HSYNC endSync = 0;
        bool nearEnd = false; // its own end drew near before it became current
    };
    QueuedEntry Queued;
    HSTREAM NearEndOf = 0; // the stream whose end was last reported near
    // What the end of the current track would do now: repeat it, or start `row` (-1: stop).
    struct NextPick {
        bool repeat = false;
        int32_t row = -1;
        QString file;
    };
    NextPick PredictNextEntry();
    static void BASS_NearEndCallback(HSYNC handle, HCHANNEL channel, uint32_t data, void* user);
    void NearEnd(HCHANNEL channel);
    // Queues what the end would start, or sets or clears the loop flag as the end would; a queued
    // entry the end would no longer start is dropped. After the end drew near, and when a mode changes.
    void QueueNextEntry();
    void RequeueIfNearEnd();
    void DropQueuedEntry();
    // Makes the queued stream current and gives it its effects; false when it is not `row`'s `file` or
    // did not start.
    bool AdoptQueuedEntry(QueuedEntry& queued, const QString& file);

    // ---- Time displays ------------------------------------------------------------------------------
    int32_t LastProgressX = 0;
    bool PauseBlinkOn = false;
    bool MarqueeOn = false;
    int32_t MarqueeTicks = 6;
    // The local time the clock shows; tests may replace it.
    std::function<QTime()> LocalTime;
    static void SplitSeconds(int64_t s, int64_t& hours, int64_t& minutes, int64_t& seconds);
    static QString ClockText(const QTime& time);
    static QString CountdownText(double seconds);
    void pnlTimeLeftMouseDown(int X);
    // Moves the current stream to byte `pos`, playing or paused, and the countdown with it.
    void SeekTo(QWORD pos);

    // ---- Effects chain -------------------------------------------------------------------------------
    std::array<std::unique_ptr<TVertSlider>, 11> EqSliders; // [1..10], live as long as the window
    std::array<HFX, 11> FxHandles{};                        // [1] reverb, [2..10] bands
    BASS_REVERB_PARAMETERS ReverbParams{};
    BASS_PARAMEQ_PARAMETERS EqParams{};
    void CreateEqSliders();
    void UpdateFX(int32_t Channel);
    void UpdateReverb();
    void UpdateFreqEq(int32_t Index);
    void RemoveAllFX();
    void UpdateEqPositon(int32_t Value, int32_t Index);
    // Puts fader Index at P (0..100) and applies it, as a drag of its knob would.
    void MoveEqSlider(int32_t Index, int32_t P);
    void sbRampSetClick();
    void sbSetFlatClick();
    void sbSaveEqClick();
    void sbLoadEqClick();

    // ---- Volume and balance -------------------------------------------------------------------------
    std::array<ImageControl*, 3> SliderKnobs{}; // [1] volume, [2] balance
    bool SliderDragging = false;
    int32_t SliderGrabX = 0;
    void ConnectSliderKnobs();
    void InitSliderPositions();
    void SetVolume(int32_t V, int32_t B);
    bool MCI_SetVolume(int32_t Left, int32_t Right);
    void MoveSlider(int32_t X, int32_t Index);
    void VolumeUp();
    void VolumeDown();
    // Puts the Volume knob at V (0..100) and applies it, as a drag of the knob would.
    void SetVolumeKnob(int32_t V);
    // Puts the Balance knob at B (-50..50) and applies it, as a drag of the knob would.
    void SetBalanceKnob(int32_t B);

    // ---- Analyser and envelope --------------------------------------------------------------------------
    static constexpr int kSaBars = 343;
    static constexpr int kSaDepth = 11;
    std::array<std::array<float, kSaDepth>, kSaBars> SaHistory{}; // newest first; never cleared
    std::array<int32_t, kSaBars> SaTops{}; // each bar's top row in the picture drawn or left to draw
    bool SaTopsWide = false;               // the range SaTops belong to
    bool SaTopsShown = false;              // imgWindow holds the analyser of SaTops, not another picture
    // The analyser's whole picture for these tops: the grid of the range and the bars.
    static void DrawAnalyser(QPainter& p, const std::array<int32_t, kSaBars>& tops, bool wide, int width,
                             int height);
    std::vector<uint32_t> EnvelopeLeft, EnvelopeRight;
    void sbSADispSelectClick();
    float AvgSALevels(int32_t Bar, float Value);
    void AnalyserTick();
    // The analyser of the selected range, whole, with each bar at its smoothed value as it stands.
    void DrawAnalyserFromHistory();
    void ScanEnvelope();
    // EnvelopeBitmap from EnvelopeLeft and EnvelopeRight, at the screen's resolution.
    void DrawEnvelopePicture();
    void StartEnvelopeScan();
    // A scan is under way: the window handles events between its steps, no box is up for it.
    bool EnvelopeScanning() const { return scansRunning_ > 0; }
    void DrawProgressBar();
    void imgWindowMouseDown(int X);

    // ---- VU meters -------------------------------------------------------------------------------
    std::unique_ptr<TMeter> MeterLeft, MeterRight;
    void sbMeterClick();
    void MeterTick(); // the meter half of tmr10MillisecTimer

    // ---- Timers ----------------------------------------------------------------------------------
    void tmr10MillisecTimer(); // one 10 ms tick of the displays
    // tmr10Millisec wakes once per screen refresh (at most 60 times a second; kNeedlesOnlyHz while the
    // envelope is shown) and runs the 10 ms ticks that fell due since its last wake-up, then the 50 ms
    // and 1 s ticks that fell due; the window then shows everything that changed in one repaint. With
    // nothing to follow (no sound, needles at rest) it wakes every kSlowTickMs; while nobody can see
    // the window, for the next 1 s tick, or the next 50 ms tick while something waits on it (see
    // FiftyMsPending), leaving the display ticks owing while sound plays (see RunFrame). Set at
    // every wake-up and when the window is shown, hidden or minimised.
    static constexpr double kNeedlesOnlyHz = 30.0; // the wake-up rate while the envelope is shown
    static constexpr int kSlowTickMs = 100;
    // A longer stall is not replayed; a window seen again catches up this many: twice the needles' span.
    static constexpr int kMaxTicksPerWake = 70;
    FrameClock Frames;
    FrameClock FiftyMsTicks{50000};
    FrameClock SecondTicks{1000000};
    // Monotonic time in microseconds for the window's clock; tests may replace it (then reset Frames).
    std::function<int64_t()> FrameTimeUs;
    int64_t TicksRun = 0;   // 10 ms ticks run so far
    void RunFrame();        // one wake-up of tmr10Millisec
    void Run50msTick();     // tmr50millisecTimer and those who follow it (media controls)
    bool NothingToFollow(); // no sound plays and the needles rest
    bool Unseen() const;    // minimised, hidden or not exposed: nobody can see the window
    // With nothing to follow and nothing left to show the displays rest: the clock then wakes only
    // for the next 50 ms tick, or, when that has nothing to do either, for the next 1 s tick. Play,
    // resume and any drawing on a display wake the displays at once; every wake-up checks as well.
    bool DisplaysResting = false;
    bool DisplaysIdle(); // nothing to follow, and every change to a display that can be seen shown
    void WakeDisplays(); // brings a resting clock back to the display rate; does nothing otherwise
    void UpdateTickRate();
    // Something waits on the 50 ms tick: a stop or a new track's envelope after the end of a track, or
    // the media controls publishing what input, a command or the end of a track did in the last second.
    bool FiftyMsPending(int64_t nowUs) const;
    // The 50 ms tick has nothing to do: nothing plays, nothing is pending, and no single file's name
    // scrolls.
    bool FiftyMsIdle(int64_t nowUs);
    static constexpr int64_t kStirredUs = 1000000;
    int64_t StirredUntilUs = 0;
    void Stir(); // input or a command from outside: the 50 ms tick runs for a while again
    void tmr50millisecTimer();
    void tmr1SecTimer();
    void tmrPauseDisplayTimer();
    void tmrAutoRepeatTimer();

    Dialogs& dialogs() { return *dialogs_; }

signals:
    void Ticked50ms(); // after each 50 ms tick

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void StayHalfBuilt();
    bool PreviewKey(QObject* receiver, QKeyEvent* event);
    Panel* MakePanel(int left, int top, int width, int height, const QString& caption);
    QLabel* MakeLabel(const QString& caption, int left, int top, int pixelHeight = 11);
    ImageControl* MakeLamp(int left, int top);

    Dialogs* dialogs_;
    QStringList arguments_;
    bool destroyed_ = false;
    bool closing_ = false;            // a running envelope scan gives up when the window closes
    bool unattended_ = false;         // closing with nobody to answer a question
    bool deviceMessageShown_ = false; // the lost device's message box is up
    uint64_t scanGeneration_ = 0;     // a newer scan, or a stop, makes a running scan give way
    int scansRunning_ = 0;            // scans under way, one inside another's steps included
    bool settingsRead_ = false;
};

// Message texts shown by start-up.
extern const char* const kWrongVersionText;
// The sound output could not be opened, for `reason` (the system's words; may be empty).
QString InitFailedText(const QString& reason);
// The sound output was lost while playing, for `reason` (the system's words; may be empty).
QString DeviceLostText(const QString& reason);
extern const char* const kHelpFileName;
