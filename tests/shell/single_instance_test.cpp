#include "platform/single_instance.h"
#include "support/fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString kName = QStringLiteral("ZelvosMP3Player_by_Zelvo");

TEST(SingleInstance, ASecondCopyAsksTheFirstToComeForward) {
    fixtures::TempDir dir;
    const QString where = QString::fromStdString(dir.dir());
    SingleInstance first(kName, where);
    ASSERT_TRUE(first.Claim());
    QSignalSpy raised(&first, &SingleInstance::BringToFrontRequested);

    SingleInstance second(kName, where);
    EXPECT_FALSE(second.Claim());
    EXPECT_TRUE(raised.wait(2000));
    EXPECT_EQ(raised.count(), 1);

    // The socket is the user's alone.
    const QFileInfo socket(QString::fromStdString(dir.path(kName.toStdString())));
    ASSERT_TRUE(socket.exists());
    EXPECT_FALSE(socket.permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
}

TEST(SingleInstance, LeftoversOfACrashedCopyDoNotBlockTheNextStart) {
    fixtures::TempDir dir;
    const QString where = QString::fromStdString(dir.dir());
    // What a crash leaves: the socket's file, and a lock file whose owner no longer runs.
    QFile socketFile(where + QLatin1Char('/') + kName);
    ASSERT_TRUE(socketFile.open(QIODevice::WriteOnly));
    socketFile.close();
    QFile lock(where + QLatin1Char('/') + kName + QStringLiteral(".lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write("2147480000\nkorvane\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();

    SingleInstance next(kName, where);
    EXPECT_TRUE(next.Claim());
    SingleInstance after(kName, where);
    EXPECT_FALSE(after.Claim()) << "and the new first copy is found by the one after it";
}

} // namespace
