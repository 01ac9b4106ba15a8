// A main window on the virtual audio output, in a temporary program directory, with scripted dialogs.
#pragma once

#include "audio/test_hooks.h"
#include "platform/image_control.h"
#include "shell/frmMain.h"
#include "support/fixtures.h"
#include "support/qt_print.h"
#include "support/scripted_dialogs.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { audio::testing::useVirtualOutput(true); }

    void TearDown() override {
        window.reset();
        audio::testing::useVirtualOutput(false);
        audio::testing::overrideVersion(0);
        audio::testing::failInit(false);
    }

    TMain& start(QStringList arguments = {}) {
        TMainEnvironment env;
        env.exeDir = exeDir;
        env.arguments = QStringList{exeDir + QStringLiteral("/korvane")} + arguments;
        env.dialogs = &dialogs;
        env.exeDirWritable = exeDirWritable;
        window.reset(); // one window at a time: the audio layer serves one
        window = std::make_unique<TMain>(env);
        return *window;
    }

    // Which lamp picture an image shows: "GreenOn", "GreenOff", "RedOn", "RedOff" or "?".
    std::string lampOf(const ImageControl* lamp) const {
        const QImage shown = lamp->picture().toImage();
        const std::pair<const QPixmap*, const char*> known[] = {{window->GreenOn.get(), "GreenOn"},
                                                                {window->GreenOff.get(), "GreenOff"},
                                                                {window->RedOn.get(), "RedOn"},
                                                                {window->RedOff.get(), "RedOff"}};
        for (const auto& [pixmap, name] : known)
            if (pixmap && shown == pixmap->toImage())
                return name;
        return "?";
    }

    // A real double click: press, release, the second press reported as a double click, release.
    static void doubleClick(QWidget* widget, QPoint pos) {
        QTest::mousePress(widget, Qt::LeftButton, {}, pos);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, pos);
        QTest::mouseDClick(widget, Qt::LeftButton, {}, pos);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, pos);
    }

    fixtures::TempDir dir;
    QString exeDir = QString::fromStdString(dir.dir()); // the program's folder the window is given
    FolderTest exeDirWritable;                          // empty: the system's answer
    ScriptedDialogs dialogs;
    std::unique_ptr<TMain> window;
};
