#include "platform/file_places.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString withSeparator(const QString& folder) {
    QString path = QDir::cleanPath(folder);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}
} // namespace

bool IsWritableFolder(const QString& folder) {
    // access() answers for this user, counting read-only mounts: the mode bits alone do not.
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

bool IsOwnProgramFolder(const QString& folder) {
    if (!IsWritableFolder(folder))
        return false;
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QString installedBin = QFileInfo(QStringLiteral(KORVANE_INSTALL_BINDIR)).canonicalFilePath();
    if (!installedBin.isEmpty() && canonical == installedBin)
        return false;
    return !QFileInfo(HelpFolders(folder).constLast()).isDir();
}

QString UserConfigFolder() {
    // The base directory rules ignore a relative XDG_CONFIG_HOME.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return withSeparator(base + QStringLiteral("/korvane"));
}

QString SettingsFolder(const QString& exeDir, const FolderTest& writable) {
    const bool besideProgram = writable ? writable(exeDir) : IsOwnProgramFolder(exeDir);
    return besideProgram ? withSeparator(exeDir) : UserConfigFolder();
}

bool MakePrivateFolder(const QString& folder) {
    const QString path = QDir::cleanPath(folder);
    if (QFileInfo(path).isDir())
        return true;
    const QString parent = QFileInfo(path).path();
    if (parent != path && !MakePrivateFolder(parent))
        return false;
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // Another process may have made it meanwhile: what counts is that it is there.
    return QDir().mkdir(path, ownerOnly) || QFileInfo(path).isDir();
}

QStringList HelpFolders(const QString& exeDir, bool besideProgram) {
    // KORVANE_DATA_FROM_BIN: the installed data folder relative to the installed program's folder.
    const QString installed = withSeparator(exeDir + QStringLiteral("/" KORVANE_DATA_FROM_BIN));
    if (!besideProgram)
        return {installed};
    return {withSeparator(exeDir), installed};
}
