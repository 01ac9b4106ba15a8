// The MPRIS 2 interfaces and their registration on the session bus.
#include "shell/mpris_adaptors.h"

#include "shell/frmMain.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace {
const char* const kServiceName = "org.mpris.MediaPlayer2.korvane";
const char* const kObjectPath = "/org/mpris/MediaPlayer2";
} // namespace

MprisRootAdaptor::MprisRootAdaptor(MprisBridge* bridge) : QDBusAbstractAdaptor(bridge), bridge_(bridge) {}

QString MprisRootAdaptor::Identity() const {
    return QStringLiteral("Zelvo's MP3 Player");
}

QString MprisRootAdaptor::DesktopEntry() const {
    return QStringLiteral("org.korvane.Korvane"); // the application id, without ".desktop"
}

void MprisRootAdaptor::Raise() {
    bridge_->Raise();
}

void MprisRootAdaptor::Quit() {
    bridge_->Quit();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisBridge* bridge) : QDBusAbstractAdaptor(bridge), bridge_(bridge) {
    connect(bridge_, &MprisBridge::Seeked, this, &MprisPlayerAdaptor::Seeked);
}

std::unique_ptr<MprisBridge> StartMpris(TMain& window) {
    // A window whose audio layer did not start has no player to control.
    if (!window.StartupDone)
        return nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    auto bridge = std::make_unique<MprisBridge>(window);
    new MprisRootAdaptor(bridge.get());
    new MprisPlayerAdaptor(bridge.get());
    const QString path = QString::fromLatin1(kObjectPath);
    if (!bus.registerObject(path, bridge.get(), QDBusConnection::ExportAdaptors))
        return nullptr;
    if (!bus.registerService(QString::fromLatin1(kServiceName))) {
        bus.unregisterObject(path);
        return nullptr;
    }
    QObject::connect(bridge.get(), &MprisBridge::PropertiesChanged, bridge.get(),
                     [path](const QString& interfaceName, const QVariantMap& changed) {
                         QDBusMessage signal = QDBusMessage::createSignal(
                             path, QStringLiteral("org.freedesktop.DBus.Properties"),
                             QStringLiteral("PropertiesChanged"));
                         signal << interfaceName << changed << QStringList();
                         QDBusConnection::sessionBus().send(signal);
                     });
    return bridge;
}
