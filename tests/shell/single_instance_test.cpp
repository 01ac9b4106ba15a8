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
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// A second copy finds the first and asks it to come forward; the first must hear it.
void ExpectSecondCopyRaisesFirst(SingleInstance& first, const QString& where) {
    QSignalSpy raised(&first, &SingleInstance::BringToFrontRequested);
    SingleInstance second(kName, where);
    EXPECT_FALSE(second.Claim());
    EXPECT_TRUE(raised.wait(2000));
    EXPECT_EQ(raised.count(), 1);
}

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

    SingleInstance second(kName, where);
    EXPECT_TRUE(second.Claim()) << "no copy of ours to raise: this one runs";
    QTest::qWait(100);
    EXPECT_TRUE(heard.isEmpty());
    ::close(held);
}

} // namespace
