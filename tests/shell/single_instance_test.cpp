#include "platform/single_instance.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kName = QStringLiteral("ZelvosMP3Player_by_Zelvo");

// The uid of a user other than us, for folders and sockets owned by someone else; 0 when this
// process may not give files away (not root).
uid_t OtherUser() {
    if (::geteuid() != 0)
        return 0;
    const passwd* nobody = ::getpwnam("nobody");
    return nobody ? nobody->pw_uid : 65534;
}

// A later copy's Claim() on a thread of its own, as in another process: the first copy answers
// from this thread's event loop, which runs meanwhile. `listening` gets the later copy's socket.
bool ClaimElsewhere(const QString& where, int patienceMs = SingleInstance::kPatienceMs,
                    QString* listening = nullptr) {
    std::atomic<int> result{-1};
    std::thread later([&] {
        SingleInstance copy(kName, where, patienceMs);
        const bool claimed = copy.Claim();
        if (listening)
            *listening = copy.ListeningPath();
        result = claimed ? 1 : 0;
    });
    while (result < 0)
        QTest::qWait(10);
    later.join();
    return result == 1;
}

// A later copy started with a file, on a thread of its own: what came of its claim.
struct Handing {
    SingleInstance::Claimed claimed;
    QString refusal;
};
Handing HandElsewhere(const QString& where, const QString& path) {
    std::atomic<bool> done{false};
    Handing result{SingleInstance::Claimed::Run, {}};
    std::thread later([&] {
        SingleInstance copy(kName, where, 3000);
        result.claimed = copy.ClaimOpening(path);
        result.refusal = copy.Refusal();
        done = true;
    });
    while (!done)
        QTest::qWait(10);
    later.join();
    return result;
}

// Writes `bytes` to the first copy's socket as a client of our own would, in pieces when asked;
// what it answered before closing (or within the time given).
QByteArray Talk(const QString& socket, const QList<QByteArray>& pieces, int waitMs = 1500) {
    std::atomic<bool> done{false};
    QByteArray answer;
    std::thread client([&] {
        QLocalSocket s;
        s.connectToServer(socket);
        if (s.waitForConnected(1000)) {
            for (const QByteArray& piece : pieces) {
                s.write(piece);
                s.waitForBytesWritten(1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            while (!answer.contains('\n') && s.waitForReadyRead(waitMs))
                answer += s.readAll();
        }
        done = true;
    });
    while (!done)
        QTest::qWait(10);
    client.join();
    return answer;
}

// A second copy finds the first and asks it to come forward; the first must hear it.
void ExpectSecondCopyRaisesFirst(SingleInstance& first, const QString& where) {
    QSignalSpy raised(&first, &SingleInstance::BringToFrontRequested);
    EXPECT_FALSE(ClaimElsewhere(where));
    EXPECT_EQ(raised.count(), 1);
}

// A lock held by "someone" through a plain descriptor, let go of after `ms` on a thread of its own,
// as a copy that is shutting down lets go of it when it ends.
class HeldLock {
public:
    HeldLock(const QString& where, int ms) {
        const QString path = where + QLatin1Char('/') + kName + QStringLiteral(".lock");
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
        releaser_ = std::thread([this, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            ::close(fd_);
        });
    }
    ~HeldLock() { releaser_.join(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int fd_ = -1;
    std::thread releaser_;
};

TEST(SingleInstance, ASecondCopyAsksTheFirstToComeForward) {
    fixtures::TempDir dir;
    const QString where = QString::fromStdString(dir.dir());
    SingleInstance first(kName, where);
    ASSERT_TRUE(first.Claim());
    ExpectSecondCopyRaisesFirst(first, where);

    // The socket is the user's alone.
    const QFileInfo socket(QString::fromStdString(dir.path(kName.toStdString())));
    ASSERT_TRUE(socket.exists());
    EXPECT_FALSE(socket.permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
}

// Whatever a crash or a clumsy hand left at the lock's name, the next start runs and is found.
TEST(SingleInstance, NothingLeftAtTheLockNameBlocksAStart) {
    struct Case {
        const char* name;
        QByteArray content; // written as a file
        int folder;         // 0 a file, 1 an empty folder, 2 a folder with a file in it
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"junk", "junk", 0},
        {"dead pid", "2147480000\nkorvane\n" + QSysInfo::machineHostName().toUtf8() + "\n", 0},
        {"other host", "1\nkorvane\nsome-other-host\n", 0},
        {"empty folder", "", 1},
        {"folder with a file", "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        const QString where = QString::fromStdString(dir.dir());
        const QString lockPath = where + QLatin1Char('/') + kName + QStringLiteral(".lock");
        if (c.folder == 0) {
            QFile lock(lockPath);
            ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
            lock.write(c.content);
        } else {
            ASSERT_TRUE(QDir().mkdir(lockPath));
            if (c.folder == 2) {
                QFile inside(lockPath + QStringLiteral("/x"));
                ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
            }
        }
        // A socket file a crashed copy left.
        QFile socketFile(where + QLatin1Char('/') + kName);
        ASSERT_TRUE(socketFile.open(QIODevice::WriteOnly));
        socketFile.close();

        SingleInstance first(kName, where);
        ASSERT_TRUE(first.Claim());
        EXPECT_FALSE(first.ListeningPath().isEmpty());
        ExpectSecondCopyRaisesFirst(first, where);
    }
}

// A folder at the socket's name: the first copy listens elsewhere and a second copy still finds it.
TEST(SingleInstance, AFolderAtTheSocketNameIsWorkedAround) {
    for (const bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "folder with a file" : "empty folder");
        fixtures::TempDir dir;
        const QString where = QString::fromStdString(dir.dir());
        const QString socketPath = where + QLatin1Char('/') + kName;
        ASSERT_TRUE(QDir().mkdir(socketPath));
        if (withFile) {
            QFile inside(socketPath + QStringLiteral("/x"));
            ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
        }
        SingleInstance first(kName, where);
        ASSERT_TRUE(first.Claim());
        ASSERT_FALSE(first.ListeningPath().isEmpty()) << "the first copy must listen somewhere";
        ExpectSecondCopyRaisesFirst(first, where);
    }
}

// A copy that is shutting down no longer answers: a start then must not end on the word of a copy
// that is going away, but wait for the lock and run as the first copy.
TEST(SingleInstance, AStartDuringTheFirstCopysShutDownRunsOnceTheFirstHasEnded) {
    fixtures::TempDir dir;
    const QString where = QString::fromStdString(dir.dir());
    auto first = std::make_unique<SingleInstance>(kName, where);
    ASSERT_TRUE(first->Claim());
    QSignalSpy raised(first.get(), &SingleInstance::BringToFrontRequested);
    first->StopListening();
    QTimer::singleShot(300, [&first] { first.reset(); }); // the first copy ends
    QString listening;
    EXPECT_TRUE(ClaimElsewhere(where, SingleInstance::kPatienceMs, &listening));
    EXPECT_FALSE(listening.isEmpty()) << "the new copy holds the lock and listens";
    EXPECT_EQ(raised.count(), 0);
}

// A dying copy's socket may still take a connection that nobody will ever read: without an answer
// the request has not been taken, and the lock, once free, goes to the new copy.
TEST(SingleInstance, ARequestNobodyAnswersIsNotTakenForRaised) {
    fixtures::TempDir dir;
    const QString where = QString::fromStdString(dir.dir());
    QLocalServer deaf; // listens, but its thread never gets to answer
    ASSERT_TRUE(deaf.listen(where + QLatin1Char('/') + kName));
    HeldLock held(where, 300);
    SingleInstance second(kName, where);
    EXPECT_TRUE(second.Claim());
    EXPECT_FALSE(second.ListeningPath().isEmpty());
}

// A runtime folder with a long path leaves no room in a socket's 107 bytes for the full name: the
// copies meet on a shorter one.
TEST(SingleInstance, ALongFolderPathStillMeets) {
    fixtures::TempDir dir;
    QString where = QString::fromStdString(dir.dir()) + QLatin1Char('/');
    while (QFile::encodeName(where).size() < 90)
        where += QLatin1Char('d');
    ASSERT_TRUE(QDir().mkdir(where));
    ASSERT_EQ(::chmod(QFile::encodeName(where).constData(), 0700), 0);
    SingleInstance first(kName, where);
    ASSERT_TRUE(first.Claim());
    ASSERT_FALSE(first.ListeningPath().isEmpty()) << "the first copy must listen";
    ExpectSecondCopyRaisesFirst(first, where);
}

// Out of file descriptors, a start cannot open the lock; it must not delete a live copy's lock
// either, or the next start would run beside that copy.
TEST(SingleInstance, ALockThatCannotBeOpenedIsLeftInPlace) {
    fixtures::TempDir dir;
    const QString where = QString::fromStdString(dir.dir());
    SingleInstance first(kName, where);
    ASSERT_TRUE(first.Claim());
    const QByteArray lockPath = QFile::encodeName(where + QLatin1Char('/') + kName + QStringLiteral(".lock"));
    struct stat before {};
    ASSERT_EQ(::stat(lockPath.constData(), &before), 0);

    SingleInstance second(kName, where);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    const int lowest = ::dup(0); // every descriptor below it is taken
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit none = old;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    second.Claim();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);

    struct stat after {};
    ASSERT_EQ(::stat(lockPath.constData(), &after), 0) << "the live copy's lock was removed";
    EXPECT_EQ(after.st_ino, before.st_ino);
    ExpectSecondCopyRaisesFirst(first, where);
}

// The desktop's launch token travels with the request, so that the first copy's window may come
// forward on Wayland; what could not be a token (blanks, control characters, too long) does not.
// The file of a later copy's command line reaches the first copy whole, whatever its name holds,
// and the later copy learns whether it was taken.
TEST(SingleInstance, ALaterCopyHandsOverItsFileAndHearsWhetherItWasTaken) {
    fixtures::TempDir dir;
    const QString where = QString::fromStdString(dir.dir());
    SingleInstance first(kName, where);
    ASSERT_TRUE(first.Claim());
    QStringList handed;
    QString answer;
    first.SetOpenHandler([&](const QString& path, const QString&) {
        handed << path;
        return answer;
    });
    QSignalSpy raised(&first, &SingleInstance::BringToFrontRequested);
    const struct {
        QString path;
        QString answer; // the first copy's: empty for taken
    } cases[] = {
        {QStringLiteral("/music/a b/song.mp3"), {}},
        {QStringLiteral("/music/50% off+more.M3U"), {}},
        {QStringLiteral("/music/two\nlines raise x.mp3"), {}},
        {QString::fromUtf8("/m\xc3\xbcsik/\xe6\x97\xa5\xe6\x9c\xac.mp3"), {}},
        {QStringLiteral("/music/song.mp3"), QStringLiteral("it is waiting for an answer in a dialog")},
        {QStringLiteral("/music/song.mp3"), QStringLiteral("  two\nlines  ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        handed.clear();
        answer = c.answer;
        const Handing h = HandElsewhere(where, c.path);
        EXPECT_EQ(handed, QStringList{c.path}) << "handed over once, byte for byte";
        if (c.answer.isEmpty()) {
            EXPECT_EQ(h.claimed, SingleInstance::Claimed::Handed);
        } else {
            EXPECT_EQ(h.claimed, SingleInstance::Claimed::Refused);
            EXPECT_EQ(h.refusal, c.answer.simplified());
        }
    }
    EXPECT_EQ(raised.count(), 0) << "a file's request is the handler's: it brings the window forward";

    SingleInstance::OpenHandler none;
    first.SetOpenHandler(none);
    const Handing refused = HandElsewhere(where, QStringLiteral("/music/song.mp3"));
    EXPECT_EQ(refused.claimed, SingleInstance::Claimed::Refused) << "no handler: no file taken";
    EXPECT_FALSE(refused.refusal.isEmpty());
}

// What reaches the socket is read to its line's end and no further than a bound; anything that is
// not a request of ours gets no answer and opens nothing.
TEST(SingleInstance, RequestsAreReadWholeAndBounded) {
    fixtures::TempDir dir;
    const QString where = QString::fromStdString(dir.dir());
    SingleInstance first(kName, where);
    ASSERT_TRUE(first.Claim());
    QStringList handed;
    first.SetOpenHandler([&](const QString& path, const QString& token) {
        handed << path + QLatin1Char('|') + token;
        return QString();
    });
    const QByteArray longPath = "open /" + QByteArray(SingleInstance::kMaxPathBytes, 'a') + ".mp3\n";
    const struct {
        const char* what;
        QList<QByteArray> pieces;
        QByteArray answer;
        QString handed;
    } cases[] = {
        {"in pieces", {"op", "en /x%20y.m", "p3 tok-1", "\n"}, "ok\n", QStringLiteral("/x y.mp3|tok-1")},
        {"a relative path", {"open x.mp3\n"}, "", {}},
        {"more words than a path and a token", {"open /x y.mp3 tok\n"}, "", {}},
        {"a zero byte", {"open /x%00.mp3\n"}, "", {}},
        {"not UTF-8", {"open /x%FF.mp3\n"}, "", {}},
        {"an unknown verb", {"play /x.mp3\n"}, "", {}},
        {"a path past the bound", {longPath}, "", {}},
        {"no line end, ever", {QByteArray(70000, 'x')}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        handed.clear();
        EXPECT_EQ(Talk(first.ListeningPath(), c.pieces), c.answer);
        EXPECT_EQ(handed.value(0), c.handed);
    }
    // The socket still serves after all that.
    EXPECT_EQ(HandElsewhere(where, QStringLiteral("/y.mp3")).claimed, SingleInstance::Claimed::Handed);
}

TEST(SingleInstance, TheLaunchTokenTravelsWithTheRequest) {
    fixtures::TempDir dir;
    const QString where = QString::fromStdString(dir.dir());
    SingleInstance first(kName, where);
    ASSERT_TRUE(first.Claim());
    const struct {
        const char* what;
        const char* activation; // XDG_ACTIVATION_TOKEN, or nullptr for unset
        const char* startup;    // DESKTOP_STARTUP_ID, or nullptr for unset
        QString expected;
    } cases[] = {
        {"a Wayland token", "wl-7f3a_9", nullptr, QStringLiteral("wl-7f3a_9")},
        {"an X11 startup id", nullptr, "launcher-42_TIME1234", QStringLiteral("launcher-42_TIME1234")},
        {"both: Wayland's first", "wl-1", "x11-1", QStringLiteral("wl-1")},
        {"none", nullptr, nullptr, QString()},
        {"a blank in it", "two words", nullptr, QString()},
        {"a line break in it", "one\nraise two", nullptr, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, value] :
             {std::pair{"XDG_ACTIVATION_TOKEN", c.activation}, std::pair{"DESKTOP_STARTUP_ID", c.startup}}) {
            if (value)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
        QSignalSpy raised(&first, &SingleInstance::BringToFrontRequested);
        EXPECT_FALSE(ClaimElsewhere(where));
        ASSERT_EQ(raised.count(), 1);
        EXPECT_EQ(raised.at(0).at(0).toString(), c.expected);
    }
    qunsetenv("XDG_ACTIVATION_TOKEN");
    qunsetenv("DESKTOP_STARTUP_ID");
}

TEST(SingleInstance, TheLockDiesWithItsHolder) {
    fixtures::TempDir dir;
    const QString where = QString::fromStdString(dir.dir());
    {
        SingleInstance first(kName, where);
        ASSERT_TRUE(first.Claim());
    }
    SingleInstance next(kName, where);
    EXPECT_TRUE(next.Claim());
    EXPECT_FALSE(next.ListeningPath().isEmpty());
}

// Without a runtime folder of our own the guard never falls back to the shared temporary folder.
TEST(SingleInstance, RuntimeFolderIsAlwaysTheUsersOwn) {
    fixtures::TempDir tmp;
    const QString tmpDir = QString::fromStdString(tmp.dir());
    ::chmod(tmp.dir().c_str(), 01777); // as the shared /tmp is
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray oldTmp = qgetenv("TMPDIR");
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("TMPDIR", QFile::encodeName(tmpDir));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(tmpDir + QStringLiteral("/cache")));
    const QString own = tmpDir + QStringLiteral("/korvane-") + QString::number(::geteuid());

    struct Case {
        const char* name;
        bool setRuntime;
        mode_t runtimeMode; // of a runtime folder made for the case
        bool runtimeIsOurs;
    };
    const uid_t other = OtherUser();
    const Case cases[] = {
        {"unset", false, 0, true},
        {"open to all", true, 0777, true},
        {"group may write", true, 0770, true},
        {"someone else's", true, 0700, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.runtimeIsOurs && other == 0)
            continue; // cannot give a folder away here
        fixtures::TempDir runtime;
        ::chmod(runtime.dir().c_str(), c.runtimeMode);
        if (!c.runtimeIsOurs) {
            ASSERT_EQ(::chown(runtime.dir().c_str(), other, other), 0);
        }
        if (c.setRuntime)
            qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.dir()));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        QDir(own).removeRecursively();
        EXPECT_EQ(SingleInstance::RuntimeFolder(), own);
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ::chown(runtime.dir().c_str(), ::geteuid(), ::getegid()); // so that it can be removed
    }

    // A folder planted at our fallback's name is not used: open to others, or not ours.
    const std::pair<const char*, bool> planted[] = {{"open to all", true}, {"someone else's", false}};
    for (const auto& [name, ours] : planted) {
        SCOPED_TRACE(name);
        if (!ours && other == 0)
            continue;
        qunsetenv("XDG_RUNTIME_DIR");
        QDir(own).removeRecursively();
        ASSERT_TRUE(QDir().mkdir(own));
        ::chmod(QFile::encodeName(own).constData(), ours ? 0777 : 0700);
        if (!ours) {
            ASSERT_EQ(::chown(QFile::encodeName(own).constData(), other, other), 0);
        }
        const QString chosen = SingleInstance::RuntimeFolder();
        EXPECT_NE(chosen, own);
        EXPECT_TRUE(chosen.isEmpty() || SingleInstance::IsPrivateFolder(chosen)) << chosen.toStdString();
        QDir(own).removeRecursively();
    }

    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    for (const auto& [variable, value] :
         {std::pair{"TMPDIR", oldTmp}, std::pair{"XDG_CACHE_HOME", oldCache}}) {
        if (value.isNull())
            qunsetenv(variable);
        else
            qputenv(variable, value);
    }
}

// A folder that is not private is never used for the lock or the socket.
TEST(SingleInstance, AFolderOthersCanWriteIsNotUsed) {
    fixtures::TempDir dir;
    ::chmod(dir.dir().c_str(), 0777);
    const QString where = QString::fromStdString(dir.dir());
    SingleInstance first(kName, where);
    EXPECT_TRUE(first.Claim());
    EXPECT_TRUE(first.ListeningPath().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(where + QLatin1Char('/') + kName + QStringLiteral(".lock")));
}

// A socket at our name that someone else owns is never talked to.
TEST(SingleInstance, ASocketOwnedBySomeoneElseIsNotTalkedTo) {
    const uid_t other = OtherUser();
    if (other == 0)
        GTEST_SKIP() << "files can be given to another user only as root";
    fixtures::TempDir dir;
    const QString where = QString::fromStdString(dir.dir());
    const QString lockPath = where + QLatin1Char('/') + kName + QStringLiteral(".lock");
    // A lock held by "someone", and a listener at the socket's name that belongs to another user.
    const int held = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    QLocalServer stranger;
    const QString socketPath = where + QLatin1Char('/') + kName;
    ASSERT_TRUE(stranger.listen(socketPath));
    ASSERT_EQ(::lchown(QFile::encodeName(socketPath).constData(), other, other), 0);
    QByteArray heard;
    QObject::connect(&stranger, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* peer = stranger.nextPendingConnection())
            QObject::connect(peer, &QLocalSocket::readyRead, [&heard, peer] { heard += peer->readAll(); });
    });

    SingleInstance second(kName, where, 300);
    EXPECT_TRUE(second.Claim()) << "no copy of ours to raise: this one runs";
    QTest::qWait(100);
    EXPECT_TRUE(heard.isEmpty());
    ::close(held);
}

} // namespace
