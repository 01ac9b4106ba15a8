#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
const char kBringToFront[] = "raise\n"; // "raise TOKEN\n" with the launch token
const char kTaken[] = "ok\n";           // the first copy's answer once it has taken the request
// How long one request waits for its answer before the lock is tried again.
constexpr int kAskMs = 1000;
// Other names the first copy may listen on when something it cannot remove sits at its own.
constexpr int kSpareNames = 3;
// A socket's path, without its terminating zero, must fit in sockaddr_un.
constexpr qsizetype kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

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
// it is locked as it stands. -1 when nothing can be opened; a file that cannot be opened (too many
// open files, say) is left alone, for it may be a live copy's lock.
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
        else if (::lstat(native.constData(), &st) != 0 || S_ISREG(st.st_mode))
            return -1;
        ::unlink(native.constData());
    }
    return -1;
}

// Launch tokens are opaque; one fit to pass on is printable ASCII without blanks, short enough
// for one Wayland message.
bool FitToken(const QByteArray& token) {
    return !token.isEmpty() && token.size() <= 1024 &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

bool IsRaise(const QByteArray& request) {
    return request.startsWith(kBringToFront) || request.startsWith("raise ");
}

// "raise\n" or "raise TOKEN\n": the token, or empty.
QString TokenOf(const QByteArray& request) {
    const qsizetype end = request.indexOf('\n');
    const QByteArray line = request.left(end < 0 ? request.size() : end);
    const QByteArray token = line.startsWith("raise ") ? line.mid(6) : QByteArray();
    return FitToken(token) ? QString::fromLatin1(token) : QString();
}

// Whether a socket of `name` (or one of its spares) fits in `directory`.
bool SocketFits(const QString& directory, const QString& name) {
    const QString longest = name + QLatin1Char('-') + QString::number(kSpareNames);
    return Native(QDir(directory).filePath(longest)).size() <= kMaxSocketPath;
}

// The socket's name in `directory`: `name` itself, or, where the folder's path leaves no room for
// it, a short name made from it that every copy makes alike.
QString SocketBase(const QString& directory, const QString& name) {
    if (SocketFits(directory, name))
        return name;
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5).toHex();
    return QLatin1Char('k') + QString::fromLatin1(digest.left(8));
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

SingleInstance::SingleInstance(const QString& name, const QString& directory, int patienceMs)
    : directory_(directory.isEmpty() ? RuntimeFolder(name) : directory), name_(name),
      patienceMs_(patienceMs) {}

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

QString SingleInstance::RuntimeFolder(const QString& name) {
    const auto holdsSocket = [&name](const QString& folder) {
        return name.isEmpty() || SocketFits(folder, SocketBase(folder, name));
    };
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (IsPrivateFolder(runtime) && holdsSocket(runtime))
        return runtime;
    // The shared temporary folder: a folder of our own in it, never the folder itself.
    const QString own = QStringLiteral("korvane-") + QString::number(::geteuid());
    const QString temporary = QDir(QDir::tempPath()).filePath(own);
    if (holdsSocket(temporary) && MakePrivateFolder(temporary))
        return temporary;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString inCache = cache.isEmpty() ? QString() : QDir(cache).filePath(own);
    if (!inCache.isEmpty() && holdsSocket(inCache) && QDir().mkpath(cache) && MakePrivateFolder(inCache))
        return inCache;
    return {};
}

QString SingleInstance::LaunchToken() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const QByteArray token = qgetenv(name);
        if (FitToken(token))
            return QString::fromLatin1(token);
    }
    return {};
}

QString SingleInstance::ListeningPath() const {
    return server_ ? server_->fullServerName() : QString();
}

bool SingleInstance::Claim() {
    // Without a folder of our own there is no safe place to meet another copy: run unguarded.
    if (!IsPrivateFolder(directory_))
        return true;
    lockFd_ = OpenLock(QDir(directory_).filePath(name_ + QStringLiteral(".lock")));
    if (lockFd_ < 0)
        return true;
    // The holder may be starting (not listening yet) or shutting down (listening no more, about to
    // let go of the lock): ask, and when nobody answers, try the lock again.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
            Listen();
            return true;
        }
        const qint64 left = patienceMs_ - clock.elapsed();
        if (errno != EWOULDBLOCK || left <= 0)
            break;
        if (AskFirstCopy(static_cast<int>(std::min<qint64>(left, kAskMs)))) {
            ::close(lockFd_);
            lockFd_ = -1;
            return false;
        }
        QThread::msleep(50);
    }
    ::close(lockFd_);
    lockFd_ = -1;
    // The holder neither answers nor ends: two windows beat none.
    return true;
}

void SingleInstance::StopListening() {
    stopped_ = true;
    if (server_)
        server_->close();
}

QString SingleInstance::SocketName(int spare) const {
    const QString base = SocketBase(directory_, name_);
    return spare == 0 ? base : base + QLatin1Char('-') + QString::number(spare);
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
                // Shutting down, the request goes unanswered: the asking copy then waits for the lock.
                const QByteArray request = peer->readAll();
                if (IsRaise(request) && !stopped_) {
                    emit BringToFrontRequested(TokenOf(request));
                    peer->write(kTaken);
                }
                peer->disconnectFromServer();
            });
        }
    });
    for (int i = 0; i <= kSpareNames; ++i) {
        const QString name = SocketName(i);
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

bool SingleInstance::AskFirstCopy(int waitMs) {
    const QString lockPath = QDir(directory_).filePath(name_ + QStringLiteral(".lock"));
    const QString path = QDir(directory_).filePath(NameInLock(lockPath, SocketBase(directory_, name_)));
    struct stat st {};
    const bool ours =
        ::lstat(Native(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
    if (!ours)
        return false;
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return static_cast<int>(std::max<qint64>(0, waitMs - clock.elapsed())); };
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(left()) || !PeerIsUs(socket.socketDescriptor()))
        return false;
    const QString token = LaunchToken();
    socket.write(token.isEmpty() ? QByteArray(kBringToFront) : "raise " + token.toLatin1() + '\n');
    if (!socket.waitForBytesWritten(left()))
        return false;
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(left()))
        answer += socket.readAll();
    answer += socket.readAll();
    return answer.startsWith(kTaken);
}
