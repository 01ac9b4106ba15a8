// Play, pause, stop, play once and the choice of track; the life of the one playback stream.
#include "platform/bevel_box.h"
#include "platform/image_control.h"
#include "playlist/text_lines.h"
#include "playlist/uDatabase.h"
#include "shell/frmMain.h"

#include <QFileInfo>
#include <QTimer>
#include <sys/stat.h>

// Shown when Test refuses the entry: it has a tag, it has no file name, or its file is not a
// regular file.
const char* const kCannotPlayEntryText =
    "That file has been tagged (green) or does not exist (red).\nIf tagged, press the T key to un-tag it.";
const char* const kCouldNotOpenText = "Could not open the file.";
const char* const kFileDoesNotExistText = "File does not exist";

namespace {

void FillNavy(ImageControl* image) {
    image->fill(QColor(0, 0, 0x80));
}

} // namespace

// An entry is playable only when its Tag is empty, it has a file name, and that name's local path
// is a regular file, so a directory or a dangling path fails. The end-of-track searches and
// AnyPlayable rely on this same test.
bool TMain::Test(const TDBRec& rec) {
    if (!rec.Tag.isEmpty() || rec.FileName.isEmpty())
        return false;
    struct stat st;
    return ::stat(LocalPath(rec.FileName).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// A path that is missing or is not a regular file gives the short text; one that is there but
// would not open gives the longer text plus its file name.
QString TMain::CannotOpenText(const QString& path) {
    struct stat st;
    if (::stat(LocalPath(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QString::fromLatin1(kFileDoesNotExistText);
    return QString::fromLatin1(kCouldNotOpenText) + QLatin1Char('\n') + QFileInfo(path).fileName();
}

void TMain::StopCannotOpen(const QString& path) {
    // Worked out before stopping, because StopPlayback clears CurrentFile, and callers such as
    // LoadSelected pass CurrentFile itself as path.
    const QString text = CannotOpenText(path);
    sbStopClick();
    dialogs().ShowMessage(text);
}

// Scans every row. The shuffle and loop-list searches check this first, since they only end on an
// entry that passes Test.
bool TMain::AnyPlayable() const {
    TDBRec r;
    for (int32_t i = 0; i < Playlist->Count(); ++i) {
        Playlist->GetRecord(i, r);
        if (Test(r))
            return true;
    }
    return false;
}

void TMain::ReleaseStream() {
    // The queued stream goes even when there is no current stream to release.
    DropQueuedEntry();
    if (CurrentStream == 0)
        return;
    BASS_ChannelStop(CurrentStream);
    // The end sync is taken off before the stream is freed. No other sync handle is kept here.
    BASS_ChannelRemoveSync(CurrentStream, EndSync);
    RemoveAllFX();
    BASS_StreamFree(CurrentStream);
    CurrentStream = 0;
}

// On failure CurrentStream stays 0 and nothing else is set. The length in seconds is taken at the
// last byte, so 1,000 bytes gives the time of byte 999.
bool TMain::StartStream(const QString& path, bool fromPlaySelected, bool start) {
    CurrentStream = BASS_StreamCreateFile(false, LocalPath(path).constData(), 0, 0, 0);
    if (CurrentStream == 0)
        return false;
    UpdateFX(0);
    CurrentLengthBytes = static_cast<int64_t>(BASS_ChannelGetLength(CurrentStream, BASS_POS_BYTE));
    CurrentLengthSecs = BASS_ChannelBytes2Seconds(CurrentStream, static_cast<QWORD>(CurrentLengthBytes - 1));
    EndSync = BASS_ChannelSetSync(CurrentStream, BASS_SYNC_END, 0, &TMain::BASS_Callback, this);
    BASS_ChannelSetSync(CurrentStream, BASS_SYNC_NEAREND, 0, &TMain::BASS_NearEndCallback, this);
    BASS_ChannelSetSync(CurrentStream, BASS_SYNC_DEVICE, 0, &TMain::BASS_DeviceCallback, this);
    // Only a track loaded from the playlist gets the loop flag at once. A track started by Play
    // gets it from the end of the track, which then plays it again.
    if (fromPlaySelected && LoopTrack)
        BASS_ChannelFlags(CurrentStream, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP);
    if (start)
        PlayCurrent();
    EnvelopeReady = false;
    // Started from the command line, a scan of the whole file (a few hundred milliseconds for a song)
    // would keep the window from showing. Unless the envelope is on show, it starts once the window
    // is up, from an event of its own: the displays' ticks go on while it runs.
    if (!StartupDone && !EnvelopeMode) {
        // The stream is captured, so the scan is skipped if another track has been loaded by then
        // or a scan is already done.
        QTimer::singleShot(0, this, [this, stream = CurrentStream] {
            if (CurrentStream == stream && !EnvelopeReady)
                StartEnvelopeScan();
        });
    } else {
        StartEnvelopeScan();
    }
    return true;
}

void TMain::sbPlayClick() {
    PlayFromButton();
}

// Handles three states in turn: idle starts a track, playing pauses it, and paused resumes it.
void TMain::PlayFromButton() {
    StopRequested = false;
    TrackStarted = false;
    if (!Paused && !Playing && !SinglePlay) {
        // A pending play-once turns this start into a single play of CurrentFile, with Playing
        // left false.
        if (PlayOnceRequested) {
            PlayOnceRequested = false;
            SinglePlay = true;
            Playing = false;
        } else {
            SinglePlay = false;
            Playing = true;
        }
        DrawLamp(imgPlay, GreenOn.get());
        // Any earlier stream and its queued follower go before the new one is opened.
        ReleaseStream();
        TDBRec entry;
        if (SinglePlay) {
            entry.FileName = CurrentFile;
        } else {
            Playlist->GetRecord(Playlist->CurrentIndex(), entry);
            CurrentFile = entry.FileName;
        }
        if (!Test(entry)) {
            dialogs().ShowMessage(QString::fromLatin1(kCannotPlayEntryText));
            // Cleared before stopping, so a tagged or missing entry does not stay loaded.
            CurrentFile.clear();
            sbStopClick();
            return;
        }
        // No message here, as ever; but nothing plays, so the player is idle again.
        if (!StartStream(CurrentFile, false))
            sbStopClick();
    } else if (!Paused) {
        Paused = true;
        DrawLamp(imgPlay, GreenOff.get());
        tmrPauseDisplay.start();
        BASS_ChannelPause(CurrentStream);
    } else {
        DeviceHeld = false; // Play: a device still away makes a new hold, with its own wait
        tmrDeviceLost.stop();
        Paused = false;
        tmrPauseDisplay.stop();
        DrawLamp(imgPlay, GreenOn.get());
        PlayCurrent();
    }
}

void TMain::PlaySelected() {
    LoadSelected(false);
}

void TMain::CueSelected() {
    LoadSelected(true);
}

void TMain::LoadSelected(bool paused) {
    // While a single file plays, the playlist cannot load a track.
    if (SinglePlay)
        return;
    const int32_t index = Playlist->CurrentIndex();
    TDBRec entry;
    Playlist->GetRecord(index, entry);
    Playlist->GoToRow(index);
    if (!Test(entry)) {
        dialogs().ShowMessage(QString::fromLatin1(kCannotPlayEntryText));
        return;
    }
    CurrentFile = entry.FileName;
    Playing = true;
    Paused = paused;
    if (!paused) {
        DrawLamp(imgPlay, GreenOn.get());
        tmrPauseDisplay.stop();
    } else if (!tmrPauseDisplay.isActive()) {
        DrawLamp(imgPlay, GreenOff.get());
        tmrPauseDisplay.start();
    }
    ReleaseStream();
    FillNavy(imgWindow);
    if (!StartStream(CurrentFile, true, !paused))
        StopCannotOpen(CurrentFile);
}

void TMain::PlaySelectedFromGrid() {
    PlaySelected();
}

// Moves the cursor, then loads whatever row it rests on.
void TMain::sbFirstTrackClick() {
    TDBRec rec;
    Playlist->First(rec);
    PlaySelected();
}

void TMain::sbPreviousTrackClick() {
    TDBRec rec;
    Playlist->Previous(rec);
    PlaySelected();
}

void TMain::sbNextTrackClick() {
    TDBRec rec;
    Playlist->Next(rec);
    PlaySelected();
}

void TMain::sbLastTrackClick() {
    TDBRec rec;
    Playlist->Last(rec);
    PlaySelected();
}

void TMain::sbStopClick() {
    StopPlayback();
}

void TMain::StopPlayback() {
    // Everything is reset before the stream is freed. SinglePlay is cleared here, so the next Play
    // reads from the playlist again.
    ++scanGeneration_; // a scan still running is for a file no longer loaded
    EnvelopeReady = false;
    TrackStarted = false;
    FillNavy(imgWindow);
    Playing = false;
    Paused = false;
    tmrPauseDisplay.stop();
    KeepPaused(); // nothing to play on once a device is back
    DrawLamp(imgPlay, GreenOff.get());
    DrawLamp(imgPlayOnce, GreenOff.get());
    SinglePlay = false;
    pnlScriptname->setText(PlaylistFile.isEmpty() ? QString() : QFileInfo(PlaylistFile).fileName());
    DropQueuedEntry();
    if (CurrentStream != 0) {
        BASS_ChannelStop(CurrentStream);
        BASS_StreamFree(CurrentStream);
    }
    CurrentStream = 0;
    CurrentFile.clear();
}

void TMain::sbPlayOnceClick() {
    // Works only from idle. The click goes on to sbPlayClick, which turns PlayOnceRequested into
    // SinglePlay.
    if (Playing || Paused || SinglePlay)
        return;
    if (!LoadSingleFile(CurrentFile))
        return;
    DrawLamp(imgPlayOnce, GreenOn.get());
    PlayOnceRequested = true;
    sbPlayClick();
}

bool TMain::LoadSingleFile(const QString& path) {
    // A file already loaded is used without asking.
    if (!path.isEmpty())
        return true;
    OpenPlayOnce.initialDir = MediaDir;
    const QStringList chosen = dialogs().RunFileDialog(OpenPlayOnce);
    if (chosen.isEmpty()) {
        CurrentFile.clear();
        return false;
    }
    const QString file = chosen.first();
    // The check ignores case, so "Song.MP3" passes.
    if (QFileInfo(file).suffix().toLower() != QStringLiteral("mp3")) {
        dialogs().ShowMessage(QFileInfo(file).fileName() +
                              QStringLiteral(" is not an .mp3 file.  Aborting."));
        return false;
    }
    // Remembers the folder with a trailing slash, cut to 255 characters, as the dialog's next
    // starting point.
    MediaDir = QString(QFileInfo(file).absolutePath() + QLatin1Char('/')).left(255);
    CurrentFile = file;
    return true;
}
