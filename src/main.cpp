// Program entry: one copy per user, then the main window.
#include "audio/bass.h"
#include "platform/app_fonts.h"
#include "platform/art.h"
#include "platform/dialogs.h"
#include "platform/first_frame.h"
#include "platform/image_transfer.h"
#include "platform/single_instance.h"
#include "platform/sound_stream_name.h"
#include "platform/startup_times.h"
#include "platform/termination_signals.h"
#include "shell/command_line.h"
#include "shell/frmMain.h"
#include "shell/mpris_bridge.h"

#include <QApplication>
#include <QDir>
#include <QSessionManager>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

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
    // A pipe or socket whose far end went (a sound device writing into a pipe, a bus, a second copy)
    // fails its write with EPIPE, which its writer reports, instead of ending the program unsaved.
    std::signal(SIGPIPE, SIG_IGN);
    StartupMark("main");
    NameSoundStream(); // before any thread reads the environment
    PreferPlainImageTransfer();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zelvo's MP3 Player"));
    // Ties the window to its desktop entry (Wayland's app id, the desktop's launcher and icon).
    QGuiApplication::setDesktopFileName(QStringLiteral(KORVANE_APP_ID));
    QApplication::setWindowIcon(WindowIcon());
    StartupMark("qt");

    // Logout, shutdown or a closed terminal: close as the window's close does, with no question.
    // Caught from the start: one that comes while the window is being built closes it once built.
    TMain* window = nullptr;
    bool terminateOwed = false;
    TerminationSignals terminate({SIGTERM, SIGHUP});
    QObject::connect(&terminate, &TerminationSignals::Received, &app, [&window, &terminateOwed] {
        if (window) {
            window->CloseUnattended();
            QApplication::quit(); // also ends any dialog's own loop
            return;
        }
        terminateOwed = true;
        QCoreApplication::exit(0); // ends a dialog's loop during start-up; quit() waits for exec()
    });

    // From argv, which QApplication has stripped of its own options: a name that is not valid UTF-8
    // keeps its bytes.
    const QStringList arguments = SystemArguments(argc, argv);
    // A file to open goes to the copy that runs, if one does: it opens it as this one would.
    const QString file = CommandLineFile(CommandLinePaths(arguments, QDir::currentPath()));
    SingleInstance instance(QStringLiteral("ZelvosMP3Player_by_Zelvo"));
    switch (instance.ClaimOpening(file)) {
    case SingleInstance::Claimed::Handed:
        return 0; // the first copy has taken the request (and the file)
    case SingleInstance::Claimed::Refused:
        std::fprintf(stderr, "korvane: the running player did not open %s: %s\n", qPrintable(file),
                     qPrintable(instance.Refusal()));
        return 1;
    case SingleInstance::Claimed::Run:
        break;
    }
    StartupMark("instance");
    // The sound device opens on a thread of its own while the window is built.
    BASS_PrepareDefaultDevice();
    // A later copy may ask while the window is still being built (a long list or scan on the
    // command line): it comes to the front once it is shown.
    std::optional<QString> raiseOwed; // with the asking copy's launch token
    QObject::connect(&instance, &SingleInstance::BringToFrontRequested, &app,
                     [&window, &raiseOwed](const QString& token) {
                         if (window)
                             window->BringToFront(token);
                         else
                             raiseOwed = token;
                     });
    // A file from a later copy: while the window is being built this copy is in a message box of its
    // start-up (nothing else runs the event loop then), so it is refused like any under a dialog.
    instance.SetOpenHandler([&window](const QString& path, const QString& token) {
        return window ? window->TakeFileFromLaterCopy(path, token)
                      : QStringLiteral("it is waiting for an answer in a dialog");
    });
    // Shutting down, a later copy must not be told we came forward: it waits for the lock instead.
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &instance, &SingleInstance::StopListening);

    LoadTahoma(); // the window's font, where the system has it under Wine's fonts
    StartupMark("fonts");
    QtDialogs dialogs;
    TMainEnvironment environment;
    environment.exeDir = QApplication::applicationDirPath();
    environment.arguments = arguments;
    environment.dialogs = &dialogs;

    TMain mainWindow(environment);
    dialogs.SetParent(&mainWindow);
    std::unique_ptr<MprisBridge> mpris;

    QObject::connect(&app, &QGuiApplication::commitDataRequest, &mainWindow,
                     [&mainWindow](QSessionManager& manager) {
                         mainWindow.CommitSessionData(manager.allowsInteraction());
                         manager.release();
                     });

    window = &mainWindow;
    int result = 0;
    if (terminateOwed) {
        mainWindow.CloseUnattended();
    } else {
        mainWindow.show();
        StartupMark("shown");
        MarkFirstFrame(&mainWindow);
        // Media keys and desktop controls: the session bus once the first picture is out.
        AfterFirstFrame(&mainWindow, [&mpris, &mainWindow] {
            mpris = StartMpris(mainWindow);
            StartupMark("dbus");
        });
        if (raiseOwed)
            mainWindow.BringToFront(*raiseOwed);
        gWindow = &mainWindow;
        std::atexit(WriteSettingsOnExit);
        result = QApplication::exec();
        gWindow = nullptr;
    }
    window = nullptr;
    return result;
}
