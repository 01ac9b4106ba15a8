/*
 * Keeps copies of pictures in an owner-only folder under the user's cache location, each named by
 * the SHA-256 of its bytes and a type told from its first bytes. ArtCacheFolder makes and checks
 * that folder, and CacheArt stores nothing when given an empty folder. CacheArt reuses a regular
 * file of the same name and size, touching its time, or writes a temporary beside it and renames
 * it into place. Trim then removes the files with the oldest modification time, which stands for
 * last use, until the folder fits the bound.
 */
#include "platform/art_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QString TypeOf(const QByteArray& p) {
    // Types are told from signature bytes alone; anything else gets an empty type and is not
    // cached.
    if (p.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("jpg");
    if (p.startsWith("\x89PNG\r\n\x1A\n"))
        return QStringLiteral("png");
    if (p.startsWith("GIF87a") || p.startsWith("GIF89a"))
        return QStringLiteral("gif");
    if (p.startsWith("RIFF") && p.mid(8, 4) == "WEBP")
        return QStringLiteral("webp");
    if (p.startsWith("BM"))
        return QStringLiteral("bmp");
    return {};
}

// The cache's own files: a 64-digit hash and a type.
bool IsCacheName(const QString& name) {
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    // A name must be 64 lowercase hex digits then a dot, so the .new-XXXXXX temporaries fail here
    // and Trim neither counts nor removes them.
    if (dot != 64)
        return false;
    return std::all_of(name.begin(), name.begin() + 64, [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

bool WriteAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        // A write cut short by a signal is tried again; a zero-byte write counts as failure, so
        // the loop cannot spin.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// Removes the least recently used pictures but `keep` until the rest fit in `bound`.
void Trim(const QString& folder, const QString& keep, int64_t bound) {
    struct Entry {
        QString path;
        int64_t bytes;
        timespec used;
    };
    std::vector<Entry> entries;
    int64_t total = 0;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!IsCacheName(name))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        total += st.st_size;
        // The picture just stored counts toward the total but is never removed.
        if (name != keep)
            entries.push_back({path, st.st_size, st.st_mtim});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec
                                              : a.used.tv_nsec < b.used.tv_nsec;
    });
    for (const Entry& e : entries) {
        if (total <= bound)
            break;
        // A file that cannot be removed stays counted, and the loop goes on to newer ones.
        if (QFile::remove(e.path))
            total -= e.bytes;
    }
}

} // namespace

QString ArtCacheFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty() || !QDir().mkpath(base))
        return {};
    const QString folder = base + QStringLiteral("/korvane");
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    // The folder must be a directory itself, not a symlink to one, and owned by this user;
    // otherwise no folder is used.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    // Only the permission bits are compared; any other mode is narrowed to owner-only before use.
    if ((st.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return {};
    return folder;
}

QString CacheArt(const QByteArray& picture, const QString& folder, int64_t bound) {
    const QString type = TypeOf(picture);
    if (folder.isEmpty() || type.isEmpty() || picture.size() > bound)
        return {};
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(picture, QCryptographicHash::Sha256).toHex()) +
        QLatin1Char('.') + type;
    const QString path = folder + QLatin1Char('/') + name;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // The same name and the same size count as the same picture, so the file is not written again.
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == picture.size()) {
        ::utimensat(AT_FDCWD, native.constData(), nullptr, AT_SYMLINK_NOFOLLOW); // used again now
        return path;
    }
    // Written beside and renamed, so that the address never names half a picture.
    QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.new-XXXXXX"));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return {};
    const bool written = WriteAll(fd, picture);
    // Any failure unlinks the temporary, so no partial file stays behind.
    if (::close(fd) != 0 || !written || ::rename(temp.constData(), native.constData()) != 0) {
        ::unlink(temp.constData());
        return {};
    }
    Trim(folder, name, bound);
    return path;
}
