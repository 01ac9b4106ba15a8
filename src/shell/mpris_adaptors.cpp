// The MPRIS 2 interfaces and their registration on the session bus.
#include "shell/mpris_adaptors.h"

#include "shell/frmMain.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace {
// The bus name clients look for; StartMpris claims it only after the object is exported at
// kObjectPath.
const char* const kServiceName = "org.mpris.MediaPlayer2.korvane";
const char* const kObjectPath = "/org/mpris/MediaPlayer2";

// Answers the call with `error` when there is one; true then.
bool Answered(const QDBusMessage& message, const QDBusError& error) {
    // No error: the slot goes on, and Qt D-Bus sends the normal reply when it returns.
    if (!error.isValid())
        return false;
    // Without this, Qt D-Bus would also send its own empty reply after the slot returns, which
    // would be a second answer to one call.
    message.setDelayedReply(true); // the error is the reply
    QDBusConnection::sessionBus().send(message.createErrorReply(error));
    return true;
}
} // namespace

// The bridge is the QObject parent, so the adaptor is deleted with it and bridge_ stays valid for
// the adaptor's whole life.
MprisRootAdaptor::MprisRootAdaptor(MprisBridge* bridge) : QDBusAbstractAdaptor(bridge), bridge_(bridge) {}

QString MprisRootAdaptor::Identity() const {
    return QStringLiteral("Zelvo's MP3 Player");
}

QString MprisRootAdaptor::DesktopEntry() const {
    return QStringLiteral("org.korvane.Korvane"); // the application id, without ".desktop"
}

// What OpenUri takes: MP3 and WAV files, M3U and CSV lists.
QStringList MprisRootAdaptor::SupportedMimeTypes() const {
    return {QStringLiteral("audio/mpeg"),      QStringLiteral("audio/x-wav"),   QStringLiteral("audio/wav"),
            QStringLiteral("audio/x-mpegurl"), QStringLiteral("audio/mpegurl"), QStringLiteral("text/csv")};
}

// Not checked against Refusal and takes no message: the window is brought forward even while a box
// is up.
void MprisRootAdaptor::Raise() {
    bridge_->Raise();
}

void MprisRootAdaptor::Quit(const QDBusMessage& message) {
    // Refused while a box is up; otherwise the bridge queues the close, so the caller has its
    // reply before any question is asked.
    if (!Answered(message, bridge_->Refusal()))
        bridge_->Quit();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisBridge* bridge) : QDBusAbstractAdaptor(bridge), bridge_(bridge) {
    // Signal to signal: each seek the bridge reports goes out as this interface's Seeked.
    connect(bridge_, &MprisBridge::Seeked, this, &MprisPlayerAdaptor::Seeked);
}

// Each command below works the same way: a refusal from the bridge is sent as the error reply and
// the command is dropped; otherwise the bridge queues it and the caller gets an empty reply at
// once.
void MprisPlayerAdaptor::Next(const QDBusMessage& message) {
    if (!Answered(message, bridge_->Refusal()))
        bridge_->Next();
}

void MprisPlayerAdaptor::Previous(const QDBusMessage& message) {
    if (!Answered(message, bridge_->Refusal()))
        bridge_->Previous();
}

void MprisPlayerAdaptor::Pause(const QDBusMessage& message) {
    if (!Answered(message, bridge_->Refusal()))
        bridge_->Pause();
}

void MprisPlayerAdaptor::PlayPause(const QDBusMessage& message) {
    if (!Answered(message, bridge_->Refusal()))
        bridge_->PlayPause();
}

void MprisPlayerAdaptor::Stop(const QDBusMessage& message) {
    if (!Answered(message, bridge_->Refusal()))
        bridge_->Stop();
}

void MprisPlayerAdaptor::Play(const QDBusMessage& message) {
    if (!Answered(message, bridge_->Refusal()))
        bridge_->Play();
}

void MprisPlayerAdaptor::Seek(qlonglong Offset, const QDBusMessage& message) {
    if (!Answered(message, bridge_->Refusal()))
        bridge_->Seek(Offset);
}

// The bridge seeks only if TrackId still names the stream being heard and Position lies between 0
// and the track's length in microseconds; otherwise the call is ignored without an error.
void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position,
                                     const QDBusMessage& message) {
    if (!Answered(message, bridge_->Refusal()))
        bridge_->SetPosition(TrackId, Position);
}

void MprisPlayerAdaptor::OpenUri(const QString& Uri, const QDBusMessage& message) {
    // OpenUri checks the address at once and returns an error for a bad scheme, an unknown
    // extension or an unreadable file; that error becomes the reply, and only an accepted address
    // is queued.
    if (!Answered(message, bridge_->Refusal()))
        Answered(message, bridge_->OpenUri(Uri));
}

// Null on any failure, with nothing left registered; the caller owns the returned bridge.
std::unique_ptr<MprisBridge> StartMpris(TMain& window) {
    // A window whose audio layer did not start has no player to control.
    if (!window.StartupDone)
        return nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    auto bridge = std::make_unique<MprisBridge>(window);
    // Owned by the bridge through the QObject parent; they are published by the registration
    // below, not on their own.
    new MprisRootAdaptor(bridge.get());
    new MprisPlayerAdaptor(bridge.get());
    const QString path = QString::fromLatin1(kObjectPath);
    // ExportAdaptors publishes only the adaptors' interfaces, not the bridge's own slots and
    // signals.
    if (!bus.registerObject(path, bridge.get(), QDBusConnection::ExportAdaptors))
        return nullptr;
    if (!bus.registerService(QString::fromLatin1(kServiceName))) {
        // The path is withdrawn so a null return leaves nothing exported; the adaptors are then
        // destroyed with the bridge.
        bus.unregisterObject(path);
        return nullptr;
    }
    // With the bridge as context, this connection ends when the bridge is destroyed; path is
    // captured by value.
    QObject::connect(bridge.get(), &MprisBridge::PropertiesChanged, bridge.get(),
                     [path](const QString& interfaceName, const QVariantMap& changed) {
                         QDBusMessage signal = QDBusMessage::createSignal(
                             path, QStringLiteral("org.freedesktop.DBus.Properties"),
                             QStringLiteral("PropertiesChanged"));
                         // The standard signal's three arguments: the interface, the changed
                         // values, and the invalidated names, which is empty because every changed
                         // value is sent.
                         signal << interfaceName << changed << QStringList();
                         QDBusConnection::sessionBus().send(signal);
                     });
    return bridge;
}
