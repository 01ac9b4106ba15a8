// The two MPRIS 2 interfaces on /org/mpris/MediaPlayer2. They only forward to MprisBridge, their
// parent, which owns the mapping onto the window. UI thread (Qt D-Bus delivers calls there).
#pragma once

#include "shell/mpris_bridge.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

// The root interface: fixed answers about the application, plus Raise and Quit passed on to the
// bridge.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
public:
    explicit MprisRootAdaptor(MprisBridge* bridge);

    bool CanQuit() const { return true; }
    bool CanRaise() const { return true; }
    bool HasTrackList() const { return false; }
    QString Identity() const;
    QString DesktopEntry() const;
    // Matches OpenUri, which rejects every scheme but file.
    QStringList SupportedUriSchemes() const { return {QStringLiteral("file")}; }
    QStringList SupportedMimeTypes() const;

public slots:
    void Raise();
    void Quit(const QDBusMessage& message);

private:
    // Not owned: it is this adaptor's QObject parent.
    MprisBridge* bridge_;
};

// Property reads go straight to the bridge. Writes are applied by the bridge or silently ignored
// while it is busy or not ready; the caller gets no error either way.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(QString LoopStatus READ LoopStatus WRITE setLoopStatus)
    Q_PROPERTY(double Rate READ Rate WRITE setRate)
    Q_PROPERTY(bool Shuffle READ Shuffle WRITE setShuffle)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPause)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ CanControl)
public:
    explicit MprisPlayerAdaptor(MprisBridge* bridge);

    QString PlaybackStatus() const { return bridge_->PlaybackStatus(); }
    QString LoopStatus() const { return bridge_->LoopStatus(); }
    void setLoopStatus(const QString& status) { bridge_->SetLoopStatus(status); }
    double Rate() const { return 1.0; } // one speed only
    // Writes to Rate are accepted and dropped, since 1.0 is the only rate.
    void setRate(double) {}
    bool Shuffle() const { return bridge_->Shuffle(); }
    void setShuffle(bool on) { bridge_->SetShuffle(on); }
    QVariantMap Metadata() const { return bridge_->Metadata(); }
    // The window's 0 to 100 knob as 0.0 to 1.0; for example, 46 reads as 0.46.
    double Volume() const { return bridge_->Volume(); }
    // The bridge ignores non-finite values, clamps to 0..1 and rounds to the knob: 0.456 becomes
    // 46, and 1.7 becomes 100.
    void setVolume(double volume) { bridge_->SetVolume(volume); }
    // Microseconds into the current stream, or 0 with no stream.
    qlonglong Position() const { return bridge_->Position(); }
    bool CanGoNext() const { return bridge_->CanGoNext(); }
    bool CanGoPrevious() const { return bridge_->CanGoPrevious(); }
    bool CanPlay() const { return bridge_->CanPlay(); }
    bool CanPause() const { return bridge_->CanPause(); }
    bool CanSeek() const { return bridge_->CanSeek(); }
    // True even before the window is ready: the bridge skips queued commands while it is not
    // Ready.
    bool CanControl() const { return true; }

public slots:
    // The message is Qt D-Bus's own last argument, not part of the call: it carries an error reply,
    // as when the bridge refuses a call while a command's box is up.
    void Next(const QDBusMessage& message);
    void Previous(const QDBusMessage& message);
    void Pause(const QDBusMessage& message);
    void PlayPause(const QDBusMessage& message);
    void Stop(const QDBusMessage& message);
    void Play(const QDBusMessage& message);
    // Offset is in microseconds from the current position; an offset that reaches the end acts as
    // Next.
    void Seek(qlonglong Offset, const QDBusMessage& message);
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position, const QDBusMessage& message);
    void OpenUri(const QString& Uri, const QDBusMessage& message);

signals:
    // Emitted from the bridge's Seeked, with the new position in microseconds.
    void Seeked(qlonglong Position);

private:
    MprisBridge* bridge_;
};
