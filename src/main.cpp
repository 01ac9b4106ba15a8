// Program entry: one copy per user, then the main window.
#include "platform/app_fonts.h"
#include "platform/dialogs.h"
#include "platform/single_instance.h"
#include "shell/frmMain.h"
#include "shell/mpris_bridge.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zelvo's MP3 Player"));
    // Ties the window to its desktop entry (Wayland's app id, the desktop's launcher and icon).
    QGuiApplication::setDesktopFileName(QStringLiteral(KORVANE_APP_ID));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon/" KORVANE_APP_ID ".svg")));

    SingleInstance instance(QStringLiteral("ZelvosMP3Player_by_Zelvo"));
    if (!instance.Claim())
        return 0; // the first copy has been asked to come to the front

    LoadTahoma(); // the window's font, where the system has it under Wine's fonts
    QtDialogs dialogs;
    TMainEnvironment environment;
    environment.exeDir = QApplication::applicationDirPath();
    environment.arguments = QApplication::arguments();
    environment.dialogs = &dialogs;

    TMain window(environment);
    dialogs.SetParent(&window);
    QObject::connect(&instance, &SingleInstance::BringToFrontRequested, &window, &TMain::BringToFront);
    const std::unique_ptr<MprisBridge> mpris = StartMpris(window); // media keys and desktop controls
    window.show();
    return QApplication::exec();
}
