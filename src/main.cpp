// Program entry: one copy per user, then the main window.
#include "platform/app_fonts.h"
#include "platform/dialogs.h"
#include "platform/image_transfer.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"
#include "shell/command_line.h"
#include "shell/frmMain.h"
#include "shell/mpris_bridge.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QSessionManager>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {
TMain* gWindow = nullptr; // while the event loop runs: for an exit that bypasses it

// Qt ends the program with exit() when the display's connection breaks: keep the settings then,
// and end at once: tearing down the libraries' statics under the still-running audio threads could
// crash on the way out.
void WriteSettingsOnExit() {
    if (!gWindow)
        return;
    gWindow->WriteSettingsAtExit();
    std::fflush(nullptr);
    std::_Exit(1);
}
} // namespace

int main(int argc, char** argv) {
    PreferPlainImageTransfer();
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
    // From argv, which QApplication has stripped of its own options: a name that is not valid UTF-8
    // keeps its bytes.
    environment.arguments = SystemArguments(argc, argv);
    environment.dialogs = &dialogs;

    TMain window(environment);
    dialogs.SetParent(&window);
    QObject::connect(&instance, &SingleInstance::BringToFrontRequested, &window, &TMain::BringToFront);
    const std::unique_ptr<MprisBridge> mpris = StartMpris(window); // media keys and desktop controls

    // Logout, shutdown or a closed terminal: close as the window's close does, with no question.
    TerminationSignals terminate({SIGTERM, SIGHUP});
    QObject::connect(&terminate, &TerminationSignals::Received, &window, [&window] {
        window.CloseUnattended();
        QApplication::quit(); // also ends any dialog's own loop
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager& manager) {
        window.CommitSessionData(manager.allowsInteraction());
        manager.release();
    });

    window.show();
    gWindow = &window;
    std::atexit(WriteSettingsOnExit);
    const int result = QApplication::exec();
    gWindow = nullptr;
    return result;
}
