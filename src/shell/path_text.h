// Names the main window keeps of files and folders.
#pragma once

#include <QFileInfo>
#include <QString>

// The folder of `path` with its trailing separator, whole: only the settings file's copy is
// limited in length.
inline QString StoredFolderOf(const QString& path) {
    QString folder = QFileInfo(path).absolutePath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// The extension from the last dot of the file name on, dot included; empty when there is none.
inline QString ExtensionOf(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}
