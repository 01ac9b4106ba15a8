// What the media controls tell of the track that plays, beyond its title in the list: its tags
// and a picture's address. The UI thread asks and takes the answers (Request, Read); the reader's
// own thread opens the file, reads its tags and writes its picture into the cache.
#pragma once

#include "platform/track_tags.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>

struct TrackInfo {
    TrackTags tags; // without the picture: that is in the file at artUrl
    QString artUrl; // a file:// address, empty when there is no picture
};

// The picture a folder keeps beside its files: cover, folder or front, .jpg or .png, in any case.
QString CoverBeside(const QString& soundFile);

// Reads the tags of `path` and finds its picture: the embedded one, written into `cacheFolder`
// (the user's, ArtCacheFolder, when none is given), else the one beside the file.
TrackInfo ReadTrackInfo(const QString& path, const QString& cacheFolder = {});

class TrackInfoReader : public QObject {
    Q_OBJECT
public:
    TrackInfoReader();
    ~TrackInfoReader() override; // waits for a read under way

    // Reads `path` on the reader's thread; only the newest request is read and answered.
    void Request(uint64_t serial, const QString& path);

signals:
    void Read(uint64_t serial, const TrackInfo& info); // on the UI thread

private:
    QThread thread_;
    QObject* context_; // lives on thread_
    std::atomic<uint64_t> latest_{0};
};
