#include "platform/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char kBringToFront[] = "raise\n";
constexpr int kWaitMs = 1000;
// Other names the first copy may listen on when something it cannot remove sits at its own.
constexpr int kSpareNames = 3;

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

bool PrivateEntry(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Only a process of this user may talk to us, and we only to one of this user.
bool PeerIsUs(qintptr socket) {
    struct ucred cred {};
    socklen_t size = sizeof(cred);
    return ::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 &&
           cred.uid == ::geteuid();
}

bool MakePrivateFolder(const QString& path) {
    if (path.isEmpty())
        return false;
    if (::mkdir(Native(path).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return SingleInstance::IsPrivateFolder(path);
}

// Opens the lock file whatever was left at its name: a file of any content is used as it is, an
// empty folder or anything else that is not a file is replaced by a file, a folder with things in
// it is locked as it stands. -1 when nothing can be opened.
int OpenLock(const QString& path) {
    const QByteArray native = Native(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0 && errno == EISDIR) {
            if (::rmdir(native.constData()) == 0)
                continue;
            return ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        }
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            return fd;
        if (fd >= 0)
            ::close(fd);
        ::unlink(native.constData());
    }
    return -1;
}

// The socket name the lock's holder wrote into it; `name` when it wrote none we can read.
QString NameInLock(const QString& lockPath, const QString& name) {
    const int fd = ::open(Native(lockPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return name;
    struct stat st {};
    char text[256] = {};
    ssize_t got = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        got = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    const QString written = QString::fromUtf8(text, got > 0 ? got : 0).trimmed();
    for (int i = 1; i <= kSpareNames; ++i)
        if (written == name + QLatin1Char('-') + QString::number(i))
            return written;
    return name;
}

// Clears whatever sits at the socket's name so that it can be listened on. A socket there is a dead
// copy's: we hold the lock.
void ClearSocketName(const QString& path) {
    const QByteArray native = Native(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        ::rmdir(native.constData());
    else
        ::unlink(native.constData());
}
} // namespace

SingleInstance::SingleInstance(const QString& name, const QString& directory)
    : directory_(directory.isEmpty() ? RuntimeFolder() : directory), name_(name) {}

SingleInstance::~SingleInstance() {
    if (server_)
        server_->close();
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

bool SingleInstance::IsPrivateFolder(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::lstat(Native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           PrivateEntry(st);
}

QString SingleInstance::RuntimeFolder() {
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (IsPrivateFolder(runtime))
        return runtime;
    // The shared temporary folder: a folder of our own in it, never the folder itself.
    const QString own = QStringLiteral("korvane-") + QString::number(::geteuid());
    const QString temporary = QDir(QDir::tempPath()).filePath(own);
    if (MakePrivateFolder(temporary))
        return temporary;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty() && QDir().mkpath(cache) && MakePrivateFolder(QDir(cache).filePath(own)))
        return QDir(cache).filePath(own);
    return {};
}

QString SingleInstance::ListeningPath() const {
    return server_ ? server_->fullServerName() : QString();
}

bool SingleInstance::Claim() {
    // Without a folder of our own there is no safe place to meet another copy: run unguarded.
    if (!IsPrivateFolder(directory_))
        return true;
    const QString lockPath = QDir(directory_).filePath(name_ + QStringLiteral(".lock"));
    lockFd_ = OpenLock(lockPath);
    if (lockFd_ < 0)
        return true;
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        const bool lockedByOther = errno == EWOULDBLOCK;
        ::close(lockFd_);
        lockFd_ = -1;
        // When the first copy cannot be reached, this one starts: two windows beat none.
        return !(lockedByOther && AskFirstCopy());
    }
    Listen();
    return true;
}

bool SingleInstance::Listen() {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            if (!PeerIsUs(peer->socketDescriptor())) {
                peer->abort();
                continue;
            }
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().startsWith(kBringToFront))
                    emit BringToFrontRequested();
                peer->disconnectFromServer();
            });
        }
    });
    for (int i = 0; i <= kSpareNames; ++i) {
        const QString name = i == 0 ? name_ : name_ + QLatin1Char('-') + QString::number(i);
        const QString path = QDir(directory_).filePath(name);
        ClearSocketName(path);
        if (!server_->listen(path))
            continue;
        // Later copies read here which name we listen on.
        const QByteArray text = name.toUtf8() + '\n';
        // Left unwritten when a folder stands as the lock: later copies then try the first name.
        [[maybe_unused]] const bool noted =
            ::ftruncate(lockFd_, 0) == 0 &&
            ::pwrite(lockFd_, text.constData(), static_cast<size_t>(text.size()), 0) == text.size();
        return true;
    }
    delete server_;
    server_ = nullptr;
    return false;
}

bool SingleInstance::AskFirstCopy() {
    const QString lockPath = QDir(directory_).filePath(name_ + QStringLiteral(".lock"));
    // The first copy may still be starting: give it a moment to listen.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kWaitMs) {
        const QString path = QDir(directory_).filePath(NameInLock(lockPath, name_));
        struct stat st {};
        const bool ours =
            ::lstat(Native(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
        if (ours) {
            QLocalSocket socket;
            socket.connectToServer(path);
            if (socket.waitForConnected(100) && PeerIsUs(socket.socketDescriptor())) {
                socket.write(kBringToFront);
                socket.waitForBytesWritten(kWaitMs);
                socket.disconnectFromServer();
                return true;
            }
        }
        QThread::msleep(50);
    }
    return false;
}
