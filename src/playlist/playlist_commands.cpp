// The main window's playlist commands: new, open, save, adding files, the edit and cursor buttons
// and the auto-repeat of the held move buttons. UI thread only.
#include "platform/bevel_box.h"
#include "playlist/folder_add.h"
#include "playlist/uDatabase.h"
#include "shell/frmMain.h"
#include "shell/path_text.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>

namespace {
constexpr int kRepeatDelayMs = 500;
constexpr int kRepeatRateMs = 100;

QString fileNameOf(const QString& path) {
    return QFileInfo(path).fileName();
}

QString unsavedQuestion() {
    return QStringLiteral("Your script has not been saved.  Do you want to save it?");
}
} // namespace

// ---- New, open, save ------------------------------------------------------------------------

void TMain::sbNewPlaylistClick() {
    if (Playlist->Modified() && dialogs().AskYesNo(unsavedQuestion()))
        SavePlaylistAs();
    PlaylistFile.clear();
    pnlScriptname->setText(QString());
    Playlist->Clear();
}

void TMain::sbOpenPlaylistClick() {
    if (!MayReplacePlaylist())
        return;
    OpenScriptFile.initialDir = PlaylistDir;
    const QStringList chosen = dialogs().RunFileDialog(OpenScriptFile);
    if (chosen.isEmpty())
        return;
    OpenPlaylistFile(chosen.first());
}

bool TMain::MayReplacePlaylist() {
    if (Playlist->Modified() && dialogs().AskYesNo(unsavedQuestion())) {
        QuickSave(); // the user opens again once the list is safe
        return false;
    }
    return true;
}

void TMain::OpenPlaylistFile(const QString& path) {
    const QString ext = ExtensionOf(path).toLower();
    if (ext != QLatin1String(".m3u") && ext != QLatin1String(".csv")) {
        dialogs().ShowMessage(fileNameOf(path) + QStringLiteral(" is an invalid file type.  Aborting."));
        return;
    }
    PlaylistFile = path;
    PlaylistDir = StoredFolderOf(path);
    pnlScriptname->setText(fileNameOf(path));
    const int32_t loaded = ext == QLatin1String(".m3u") ? Playlist->LoadM3U(path) : Playlist->LoadCSV(path);
    // A file that could not be read has been reported with its reason: one message is enough.
    if (loaded < 1 && !Playlist->ErrorReported())
        dialogs().ShowMessage(QStringLiteral("Error opening script file ") + fileNameOf(path));
}

void TMain::sbSavePlaylistClick() {
    SavePlaylistAs();
}

void TMain::SavePlaylistAs() {
    SaveScriptFile.initialDir = PlaylistDir;
    if (!PlaylistFile.isEmpty())
        SaveScriptFile.fileName = fileNameOf(PlaylistFile);
    if (Playlist->IsEmpty()) {
        dialogs().ShowMessage(QStringLiteral("No script file is loaded.  There is nothing to save."));
        return;
    }
    const QStringList chosen = dialogs().RunFileDialog(SaveScriptFile, &TMain::SaveScriptFileTypeChange);
    if (chosen.isEmpty())
        return;
    const QString path = chosen.first();
    QString ext = ExtensionOf(path); // exactly as typed: .M3U is not .m3u here
    if (ext.isEmpty())
        ext = QStringLiteral(".m3u");
    // The dialog itself does not ask before overwriting.
    if (QFileInfo::exists(path) &&
        !dialogs().AskYesNo(fileNameOf(path) + QStringLiteral(" exists. Do you want to overwrite it?")))
        return;
    if (ext == QLatin1String(".m3u"))
        Playlist->SaveM3U(path);
    else if (ext == QLatin1String(".csv"))
        Playlist->SaveCSV(path);
    else
        dialogs().ShowMessage(QStringLiteral("Cannot save to ") + ext + QStringLiteral(" file type."));
    PlaylistFile = path;
    pnlScriptname->setText(fileNameOf(path));
}

void TMain::QuickSave() {
    // Without a file yet, Save As saves or says why it did not.
    if (PlaylistFile.isEmpty()) {
        SavePlaylistAs();
        return;
    }
    // A save that cannot happen is said, never skipped in silence: the user may be closing.
    if (Playlist->IsEmpty()) {
        dialogs().ShowMessage(QStringLiteral("No script file is loaded.  There is nothing to save."));
        return;
    }
    // A name without extension is a list Save As wrote as M3U: it is saved the same way.
    const QString ext = ExtensionOf(PlaylistFile);
    if (ext == QLatin1String(".m3u") || ext.isEmpty())
        Playlist->SaveM3U(PlaylistFile);
    else if (ext == QLatin1String(".csv"))
        Playlist->SaveCSV(PlaylistFile);
    else
        dialogs().ShowMessage(QStringLiteral("Cannot save to ") + ext + QStringLiteral(" file type."));
}

QString TMain::SaveScriptFileTypeChange(int filterIndex, const QString& name) {
    QString ext;
    if (filterIndex == 1)
        ext = QStringLiteral(".m3u");
    else if (filterIndex == 2)
        ext = QStringLiteral(".csv");
    if (ext.isEmpty() || name.isEmpty())
        return name; // an empty name box stays empty rather than naming a hidden file
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return (dot > slash ? name.left(dot) : name) + ext;
}

// ---- Adding media files -----------------------------------------------------------------------

void TMain::sbOpenFilesClick() {
    OpenMediaFiles.initialDir = MediaDir;
    AddMediaFiles(dialogs().RunFileDialog(OpenMediaFiles));
}

void TMain::AddMediaFiles(const QStringList& paths) {
    if (paths.isEmpty())
        return;
    MediaDir = StoredFolderOf(paths.first());
    for (const QString& path : paths)
        AddMediaFile(path);
}

void TMain::AddMediaFile(const QString& path) {
    TDBRec rec;
    rec.FileName = path;
    rec.Title = TitleFromFileName(fileNameOf(path));
    if (!Test(rec))
        return; // a missing file is left out without a word
    rec.Length = TrackLengthSeconds(path);
    Playlist->Append(rec);
}

void TMain::sbOpenFolderClick() {
    OpenMediaFolder.initialDir = MediaDir;
    AddFolders(dialogs().RunFileDialog(OpenMediaFolder));
}

void TMain::AddFolders(const QStringList& items) {
    if (items.isEmpty() || !Playlist)
        return;
    if (!FolderAdding)
        FolderAdding =
            new FolderAdd([this](const QStringList& files) { MediaDir = StoredFolderOf(files.first()); },
                          [this](const QString& file) {
                              if (Playlist)
                                  AddMediaFile(file);
                          },
                          this);
    FolderAdding->Start(items);
}

bool TMain::StopFolderAdd() {
    if (!FolderAdding || !FolderAdding->Busy())
        return false;
    FolderAdding->Cancel();
    return true;
}

void TMain::AddCurrentFile() {
    if (!SinglePlay && CurrentStream != 0)
        return; // the playing track already comes from the playlist
    if (CurrentFile.isEmpty())
        return;
    TDBRec rec;
    rec.FileName = CurrentFile;
    rec.Title = TitleFromFileName(fileNameOf(CurrentFile));
    Playlist->Append(rec);
}

QString TMain::TitleFromFileName(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && dot == name.size() - 4)
        return name.left(dot);
    return name;
}

int32_t TMain::TrackLengthSeconds(const QString& path) {
    const HSTREAM stream = BASS_StreamCreateFile(false, QFile::encodeName(path).constData(), 0, 0, 0);
    if (stream == 0)
        return 0;
    const QWORD bytes = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    double seconds = 0.0;
    if (bytes != static_cast<QWORD>(-1) && bytes > 0)
        seconds = BASS_ChannelBytes2Seconds(stream, bytes - 1); // the position of the last byte
    BASS_StreamFree(stream);
    // nearbyint rounds halves to the even neighbour under the default rounding mode.
    return seconds > 0.0 ? static_cast<int32_t>(std::nearbyint(seconds)) : 0;
}

// ---- Edit and cursor buttons --------------------------------------------------------------------

void TMain::sbCopyTrackClick() {
    Playlist->CopyRow(Playlist->CurrentIndex());
}

void TMain::sbCutTrackClick() {
    Playlist->CutRow(Playlist->CurrentIndex());
}

void TMain::sbPasteTrackClick() {
    Playlist->PasteRow(Playlist->CurrentIndex());
}

void TMain::sbToTopClick() {
    TDBRec unused;
    Playlist->First(unused);
}

void TMain::sbToBottomClick() {
    TDBRec unused;
    Playlist->Last(unused);
}

// ---- Auto-repeat: one timer serves the four held buttons ------------------------------------------

namespace {
void startRepeat(QTimer& timer, int32_t& held) {
    if (held != 0)
        return;
    timer.setInterval(kRepeatDelayMs);
    timer.start();
    held = 1;
}

void stopRepeat(QTimer& timer, int32_t& held) {
    timer.stop();
    held = 0;
}
} // namespace

void TMain::sbFileUpMouseDown() {
    Playlist->MoveRowUp(Playlist->CurrentIndex());
    startRepeat(tmrAutoRepeat, RepeatFileUp);
}

void TMain::sbFileUpMouseUp() {
    stopRepeat(tmrAutoRepeat, RepeatFileUp);
}

void TMain::sbFileDownMouseDown() {
    Playlist->MoveRowDown(Playlist->CurrentIndex());
    startRepeat(tmrAutoRepeat, RepeatFileDown);
}

void TMain::sbFileDownMouseUp() {
    stopRepeat(tmrAutoRepeat, RepeatFileDown);
}

void TMain::sbMoveUpMouseDown() {
    TDBRec unused;
    Playlist->Previous(unused);
    startRepeat(tmrAutoRepeat, RepeatMoveUp);
}

void TMain::sbMoveUpMouseUp() {
    stopRepeat(tmrAutoRepeat, RepeatMoveUp);
}

void TMain::sbMoveDownMouseDown() {
    TDBRec unused;
    Playlist->Next(unused);
    startRepeat(tmrAutoRepeat, RepeatMoveDown);
}

void TMain::sbMoveDownMouseUp() {
    stopRepeat(tmrAutoRepeat, RepeatMoveDown);
}

void TMain::tmrAutoRepeatTimer() {
    tmrAutoRepeat.setInterval(kRepeatRateMs);
    TDBRec unused;
    if (RepeatMoveUp != 0) {
        RepeatMoveUp = 2;
        Playlist->Previous(unused);
    } else if (RepeatMoveDown != 0) {
        RepeatMoveDown = 2;
        Playlist->Next(unused);
    } else if (RepeatFileUp != 0) {
        RepeatFileUp = 2;
        Playlist->MoveRowUp(Playlist->CurrentIndex());
    } else if (RepeatFileDown != 0) {
        RepeatFileDown = 2;
        Playlist->MoveRowDown(Playlist->CurrentIndex());
    }
}
