// A main window whose playlist holds entries T1..Tn for files in the test's directory.
#pragma once

#include "platform/string_grid.h"
#include "playlist/uDatabase.h"
#include "support/main_window_fixture.h"

#include <QFile>
#include <QTest>

class PlaylistTest : public MainWindowTest {
protected:
    TDatabase& list() { return *window->Playlist; }
    TStringGrid& grid() { return *window->Playlist->Grid(); }

    // A file that exists (empty: the store only looks at names and existence).
    QString touch(const QString& name) {
        const QString path = QString::fromStdString(dir.path(name.toStdString()));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    }

    QString path(const QString& name) const { return QString::fromStdString(dir.path(name.toStdString())); }
    QString path(const char* name) const { return path(QString::fromLatin1(name)); }

    // A file of the test's own making, whole.
    template <class Name> QString write(const Name& name, const QByteArray& bytes) {
        const QString p = path(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return p;
    }

    static QByteArray read(const QString& p) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    TDBRec rec(int n, const QString& tag = {}) {
        TDBRec r;
        r.Title = QStringLiteral("T%1").arg(n);
        r.FileName = touch(QStringLiteral("t%1.mp3").arg(n));
        r.Length = 60 + n;
        r.Tag = tag;
        return r;
    }

    // Starts the window and appends T1..Tn, then leaves the list saved with the cursor at `cursor`.
    TDatabase& startWith(int n, int cursor = 0) {
        start();
        for (int i = 1; i <= n; ++i)
            list().Append(rec(i));
        list().SelectRow(cursor);
        list().MarkSaved();
        return list();
    }

    QStringList titles() {
        QStringList out;
        for (int r = 0; r < list().Count(); ++r)
            out << grid().Cell(TDatabase::ColTitle, r);
        return out;
    }

    QStringList numbers() {
        QStringList out;
        for (int r = 0; r < grid().RowCount(); ++r)
            out << grid().Cell(TDatabase::ColNumber, r);
        return out;
    }

    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(&grid(), static_cast<Qt::Key>(k), mods);
    }
};
