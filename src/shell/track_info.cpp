#include "shell/track_info.h"

#include "platform/art_cache.h"
#include "playlist/text_lines.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

namespace {

// Percent-encoding leaves only ASCII, with '/' kept, so fromLatin1 turns it into text without
// change.
QString FileUrl(const QString& path) {
    // The name's bytes on disk, which need not be UTF-8, as the track's own address.
    return QStringLiteral("file://") + QString::fromLatin1(LocalPath(path).toPercentEncoding("/"));
}

} // namespace

QString CoverBeside(const QString& soundFile) {
    static const char* const kNames[] = {"cover.jpg",  "cover.png", "folder.jpg",
                                         "folder.png", "front.jpg", "front.png"};
    QDir folder = QFileInfo(soundFile).dir();
    folder.setFilter(QDir::Files | QDir::Readable);
    QStringList filters;
    for (const char* name : kNames)
        filters << QString::fromLatin1(name);
    folder.setNameFilters(filters); // without regard to case
    const QStringList found = folder.entryList();
    // The order of kNames, not the folder listing, decides: with Folder.JPG and cover.png both
    // present, cover.png wins.
    for (const char* name : kNames)
        for (const QString& file : found)
            if (file.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return folder.filePath(file);
    return {};
}

TrackInfo ReadTrackInfo(const QString& path, const QString& cacheFolder) {
    TrackInfo info;
    info.tags = ReadTrackTags(path);
    QString picture;
    if (!info.tags.picture.isEmpty())
        picture = CacheArt(info.tags.picture, cacheFolder.isEmpty() ? ArtCacheFolder() : cacheFolder);
    // The picture's bytes are dropped whether cached or not, so only the address travels with the
    // info.
    info.tags.picture.clear();
    if (picture.isEmpty())
        picture = CoverBeside(path);
    if (!picture.isEmpty())
        info.artUrl = FileUrl(picture);
    return info;
}

TrackInfoReader::TrackInfoReader() : context_(new QObject) {
    context_->moveToThread(&thread_);
    thread_.setObjectName(QStringLiteral("track info"));
    thread_.start(QThread::LowPriority);
}

TrackInfoReader::~TrackInfoReader() {
    // Any read still queued under a nonzero serial then returns at its first check instead of
    // reading a file.
    latest_ = 0; // what waits need not be read
    thread_.quit();
    thread_.wait();
    delete context_;
}

void TrackInfoReader::Request(uint64_t serial, const QString& path) {
    latest_ = serial;
    QMetaObject::invokeMethod(context_, [this, serial, path] {
        if (latest_ != serial)
            return; // a newer track came meanwhile
        const TrackInfo info = ReadTrackInfo(path);
        // The read can take long: a track that arrived meanwhile makes this result stale.
        if (latest_ != serial)
            return;
        QMetaObject::invokeMethod(
            this, [this, serial, info] { emit Read(serial, info); }, Qt::QueuedConnection);
    });
}
