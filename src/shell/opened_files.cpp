// A file named on the command line, or handed over by a later copy started with one: an .mp3 plays
// once, an .m3u opens and plays. UI thread only.
#include "platform/bevel_box.h"
#include "playlist/uDatabase.h"
#include "shell/command_line.h"
#include "shell/frmMain.h"
#include "shell/path_text.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

void TMain::OpenFileNamed(const QString& item) {
    if (ExtensionOf(item).toLower() == QLatin1String(".mp3")) {
        CurrentFile = item;
        if (LoadSingleFile(CurrentFile)) {
            DrawLamp(imgPlayOnce, GreenOn.get());
            PlayOnceRequested = true;
            sbPlayClick();
        }
        return;
    }
    PlaylistFile = item;
    PlaylistDir = StoredFolderOf(item);
    pnlScriptname->setText(QFileInfo(PlaylistFile).fileName());
    if (Playlist->LoadM3U(PlaylistFile) > 0)
        sbPlayClick();
}

QString TMain::TakeFileFromLaterCopy(const QString& path, const QString& token) {
    if (!Playlist || !GreenOn)
        return QStringLiteral("its start-up did not finish");
    if (closing_)
        return QStringLiteral("it is closing");
    // A question or a file chooser is open: the file would come in under the user's answer.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return QStringLiteral("it is waiting for an answer in a dialog");
    if (CommandLineFile({QString(), path}) != path || !QDir::isAbsolutePath(path))
        return QStringLiteral("it opens only .mp3 and .m3u files named by their whole path");
    // After the answer: the later copy is not kept waiting on a save question.
    QTimer::singleShot(0, this, [this, path, token] {
        BringToFront(token);
        OpenFromLaterCopy(path);
    });
    return {};
}

void TMain::OpenFromLaterCopy(const QString& path) {
    if (closing_ || !Playlist)
        return;
    // A list replaces the playlist: Open's question first, and a save ends it as Open's does.
    if (ExtensionOf(path).toLower() == QLatin1String(".m3u") && !MayReplacePlaylist())
        return;
    // What plays now gives way, as at a start with nothing playing.
    if (Playing || Paused || SinglePlay)
        sbStopClick();
    PlayOnceRequested = false;
    OpenFileNamed(path);
}
