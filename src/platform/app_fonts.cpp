/*
 * Registers the Tahoma faces found in a folder; only the regular face decides the result, the bold
 * one being optional.
 */
#include "platform/app_fonts.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>

bool LoadTahoma(const QString& folder) {
    const QDir dir(folder);
    auto add = [&dir](const char* name) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        return QFileInfo::exists(path) && QFontDatabase::addApplicationFont(path) >= 0;
    };
    const bool regular = add("tahoma.ttf");
    add("tahomabd.ttf");
    return regular;
}
