// Files dragged from a file manager onto the playlist: media files go through the Add command's
// path, a single list through the Open command's; folders are walked for their music, which is then
// added as Add adds it. UI thread only.
#include "platform/string_grid.h"
#include "playlist/uDatabase.h"
#include "shell/frmMain.h"
#include "shell/path_text.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QMetaObject>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

namespace {

bool HasExtension(const QString& path, std::initializer_list<const char*> extensions) {
    const QString ext = ExtensionOf(path).toLower();
    for (const char* e : extensions)
        if (ext == QLatin1String(e))
            return true;
    return false;
}

bool IsMediaFile(const QString& path) {
    return HasExtension(path, {".mp3", ".wav"}); // what the Add command's dialog offers
}

bool IsPlaylistFile(const QString& path) {
    return HasExtension(path, {".m3u", ".csv"});
}

QStringList LocalFiles(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr)
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

bool IsFolder(const QString& path) {
    return QFileInfo(path).isDir();
}

bool WouldUse(const QStringList& paths) {
    if (paths.size() == 1 && IsPlaylistFile(paths.first()))
        return true;
    return std::any_of(paths.begin(), paths.end(),
                       [](const QString& path) { return IsMediaFile(path) || IsFolder(path); });
}

// Watches the grid's viewport, where the pointer is while files are dragged over the playlist.
class PlaylistDropTarget : public QObject {
public:
    PlaylistDropTarget(TMain* window, QObject* parent) : QObject(parent), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (WouldUse(LocalFiles(drag->mimeData())))
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QStringList paths = LocalFiles(drop->mimeData());
            if (!WouldUse(paths)) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            // After the drop has finished: the file manager is not kept waiting on a save question
            // or on the length scan of many files.
            QMetaObject::invokeMethod(
                window_, [window = window_, paths] { window->DropFiles(paths); }, Qt::QueuedConnection);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    TMain* window_;
};

} // namespace

void TMain::AcceptPlaylistDrops() {
    QWidget* viewport = Playlist->Grid()->viewport();
    viewport->setAcceptDrops(true);
    viewport->installEventFilter(new PlaylistDropTarget(this, viewport));
}

void TMain::DropFiles(const QStringList& paths) {
    if (paths.size() == 1 && IsPlaylistFile(paths.first())) {
        if (MayReplacePlaylist())
            OpenPlaylistFile(paths.first());
        return;
    }
    QStringList media;
    bool folders = false;
    for (const QString& path : paths) {
        if (IsFolder(path)) {
            media << path;
            folders = true;
        } else if (IsMediaFile(path)) {
            media << path;
        }
    }
    // Files alone are few enough to add at once; a folder may hold thousands.
    if (folders)
        AddFolders(media);
    else
        AddMediaFiles(media);
}
