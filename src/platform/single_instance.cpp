#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// Requests are one line: "raise[ TOKEN]\n", or "open PATH[ TOKEN]\n" with the path's UTF-8
// percent-encoded (no blank, no line break in it).
const char kOpen[] = "open ";
const char kTaken[] = "ok\n";  // the first copy's answer once it has taken the request
const char kRefused[] = "no "; // "no REASON\n": it could not take the file
// The longest request line read; anything longer is not ours.
constexpr qsizetype kMaxRequest = 3 * SingleInstance::kMaxPathBytes + 1100;
// How long a connection may take to send its line.
constexpr int kRequestMs = 5000;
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

struct Request {
    bool valid = false;
    QString path; // empty for a plain raise
    QString token;
};

// One request line without its line end; invalid when it is none of ours.
Request ParseRequest(const QByteArray& line) {
    Request request;
    QList<QByteArray> words = line.split(' ');
    if (words.isEmpty() || words.size() > 3)
        return request;
    const QByteArray verb = words.takeFirst();
    if (verb == "open") {
        if (words.isEmpty() || words.first().isEmpty())
            return request;
        const QByteArray path = QByteArray::fromPercentEncoding(words.takeFirst());
        if (path.size() > SingleInstance::kMaxPathBytes || !path.isValidUtf8() || path.contains('\0'))
            return request;
        request.path = QString::fromUtf8(path);
        if (!request.path.startsWith(QLatin1Char('/')))
            return request;
    } else if (verb != "raise" || words.size() > 1) {
        return request;
    }
    if (!words.isEmpty() && FitToken(words.first()))
        request.token = QString::fromLatin1(words.first());
    request.valid = true;
    return request;
}

// What a refusal says, fit for one line.
QByteArray RefusalLine(const QString& reason) {
    QByteArray text = reason.simplified().toUtf8().left(512);
    return kRefused + (text.isEmpty() ? QByteArray("refused") : text) + '\n';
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

// The address of the socket at `path`; false when the path does not fit.
bool AddressOf(const QByteArray& path, sockaddr_un& address) {
    if (path.size() > kMaxSocketPath)
        return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    return true;
}

// A socket listening at `path` that only this user may use; -1 when the name is taken or no socket
// can be made there.
int ListenAt(const QByteArray& path) {
    sockaddr_un address;
    if (!AddressOf(path, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    if (::chmod(path.constData(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        ::unlink(path.constData());
        return -1;
    }
    return fd;
}

// Waits until `fd` is ready for `events`, at most `ms`; false on time-out or error.
bool WaitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    int ready = 0;
    do
        ready = ::poll(&p, 1, ms);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// True when the other end has closed its side (its whole request read, nothing more comes).
bool HungUp(int fd) {
    char c = 0;
    ssize_t got = 0;
    do
        got = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    return got == 0;
}

// A later copy's connection while its request line comes in; closed with this object.
class Peer : public QObject {
public:
    Peer(int fd, QObject* parent)
        : QObject(parent), fd_(fd),
          readable_(new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this)) {
        // A copy that connects and says nothing is not waited for.
        QTimer::singleShot(kRequestMs, this, [this] { deleteLater(); });
    }
    ~Peer() override {
        delete readable_;
        ::close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    int fd() const { return fd_; }
    QSocketNotifier* readable() const { return readable_; }

    // Reads what has come; true once the line is whole (in `line`, without its end) or can never
    // be (too long, or the connection closed: `line` then empty and `broken` set).
    bool Read(QByteArray& line, bool& broken) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return false;
            if (got <= 0) {
                broken = true;
                return true;
            }
            received_.append(buffer, static_cast<qsizetype>(got));
            const qsizetype end = received_.indexOf('\n');
            if (end >= 0 && end <= kMaxRequest) {
                line = received_.left(end);
                return true;
            }
            if (received_.size() > kMaxRequest) {
                broken = true;
                return true;
            }
        }
    }

private:
    int fd_;
    QSocketNotifier* readable_;
    QByteArray received_;
};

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
    CloseServer();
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
    return listeningPath_;
}

SingleInstance::Claimed SingleInstance::ClaimOpening(const QString& openPath) {
    refusal_.clear();
    // Without a folder of our own there is no safe place to meet another copy: run unguarded.
    if (!IsPrivateFolder(directory_))
        return Claimed::Run;
    lockFd_ = OpenLock(QDir(directory_).filePath(name_ + QStringLiteral(".lock")));
    if (lockFd_ < 0)
        return Claimed::Run;
    // The holder may be starting (not listening yet) or shutting down (listening no more, about to
    // let go of the lock): ask, and when nobody answers, try the lock again.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
            Listen();
            return Claimed::Run;
        }
        const qint64 left = patienceMs_ - clock.elapsed();
        if (errno != EWOULDBLOCK || left <= 0)
            break;
        // A file is waited for as long as patience lasts: asked again, the first copy would open it
        // twice.
        const qint64 wait = openPath.isEmpty() ? std::min<qint64>(left, kAskMs) : left;
        if (AskFirstCopy(static_cast<int>(wait), openPath)) {
            ::close(lockFd_);
            lockFd_ = -1;
            return refusal_.isEmpty() ? Claimed::Handed : Claimed::Refused;
        }
        QThread::msleep(50);
    }
    ::close(lockFd_);
    lockFd_ = -1;
    // The holder neither answers nor ends: two windows beat none.
    return Claimed::Run;
}

void SingleInstance::StopListening() {
    stopped_ = true;
    CloseServer();
}

// No later copy reaches us any more; requests already taken in go unanswered (stopped_).
void SingleInstance::CloseServer() {
    if (serverFd_ < 0)
        return;
    delete serverNotifier_;
    serverNotifier_ = nullptr;
    ::close(serverFd_);
    serverFd_ = -1;
    ::unlink(Native(listeningPath_).constData());
    listeningPath_.clear();
}

QString SingleInstance::SocketName(int spare) const {
    const QString base = SocketBase(directory_, name_);
    return spare == 0 ? base : base + QLatin1Char('-') + QString::number(spare);
}

bool SingleInstance::Listen() {
    for (int i = 0; i <= kSpareNames; ++i) {
        const QString name = SocketName(i);
        const QString path = QDir(directory_).filePath(name);
        ClearSocketName(path);
        serverFd_ = ListenAt(Native(path));
        if (serverFd_ < 0)
            continue;
        listeningPath_ = path;
        serverNotifier_ = new QSocketNotifier(static_cast<qintptr>(serverFd_), QSocketNotifier::Read, this);
        connect(serverNotifier_, &QSocketNotifier::activated, this, &SingleInstance::Accept);
        // Later copies read here which name we listen on.
        const QByteArray text = name.toUtf8() + '\n';
        // Left unwritten when a folder stands as the lock: later copies then try the first name.
        [[maybe_unused]] const bool noted =
            ::ftruncate(lockFd_, 0) == 0 &&
            ::pwrite(lockFd_, text.constData(), static_cast<size_t>(text.size()), 0) == text.size();
        return true;
    }
    return false;
}

void SingleInstance::Accept() {
    for (;;) {
        const int peer = ::accept4(serverFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        if (!PeerIsUs(peer)) {
            ::close(peer);
            continue;
        }
        auto* asking = new Peer(peer, this);
        connect(asking->readable(), &QSocketNotifier::activated, this, [this, asking] {
            QByteArray line;
            bool broken = false;
            if (!asking->Read(line, broken))
                return;
            asking->readable()->setEnabled(false);
            // One that has given up waiting is not served: it asks again, or runs itself.
            const QByteArray answer = broken || HungUp(asking->fd()) ? QByteArray() : Answer(line);
            if (!answer.isEmpty()) [[maybe_unused]]
                const ssize_t sent = ::send(asking->fd(), answer.constData(),
                                            static_cast<size_t>(answer.size()), MSG_NOSIGNAL);
            asking->deleteLater();
        });
    }
}

// One request, answered once taken; shutting down, it goes unanswered, and the asking copy then
// waits for the lock (and, being first then, opens its file itself).
QByteArray SingleInstance::Answer(const QByteArray& line) {
    const Request request = ParseRequest(line);
    if (!request.valid || stopped_)
        return {};
    if (request.path.isEmpty()) {
        emit BringToFrontRequested(request.token);
        return kTaken;
    }
    const QString refusal =
        openHandler_ ? openHandler_(request.path, request.token) : QStringLiteral("this copy opens no files");
    return refusal.isEmpty() ? QByteArray(kTaken) : RefusalLine(refusal);
}

bool SingleInstance::AskFirstCopy(int waitMs, const QString& openPath) {
    const QString lockPath = QDir(directory_).filePath(name_ + QStringLiteral(".lock"));
    const QString path = QDir(directory_).filePath(NameInLock(lockPath, SocketBase(directory_, name_)));
    struct stat st {};
    const bool ours =
        ::lstat(Native(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
    if (!ours)
        return false;
    sockaddr_un address;
    if (!AddressOf(Native(path), address))
        return false;
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return static_cast<int>(std::max<qint64>(0, waitMs - clock.elapsed())); };
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A full queue of connections says "try again" at once: so we do, while there is time.
    int connected = -1;
    while ((connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address))) != 0 &&
           (errno == EAGAIN || errno == EINTR) && left() > 0)
        QThread::msleep(10);
    const QString token = LaunchToken();
    QByteArray request =
        openPath.isEmpty() ? QByteArray("raise") : kOpen + openPath.toUtf8().toPercentEncoding();
    if (!token.isEmpty())
        request += ' ' + token.toLatin1();
    request += '\n';
    bool sent = false;
    if (connected == 0 && PeerIsUs(fd) && WaitFor(fd, POLLOUT, left()))
        sent = ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) ==
               request.size();
    QByteArray answer;
    while (sent && !answer.contains('\n') && answer.size() < 1024 && WaitFor(fd, POLLIN, left())) {
        char buffer[64];
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0 && !(got < 0 && (errno == EINTR || errno == EAGAIN)))
            break;
        answer.append(buffer, got > 0 ? static_cast<qsizetype>(got) : 0);
    }
    ::close(fd);
    if (answer.startsWith(kRefused) && answer.endsWith('\n')) {
        refusal_ = QString::fromUtf8(answer.mid(3).chopped(1)).trimmed();
        if (refusal_.isEmpty())
            refusal_ = QStringLiteral("refused");
        return true;
    }
    return answer.startsWith(kTaken);
}
