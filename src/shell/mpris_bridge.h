// The player as the desktop's media controls see it (MPRIS 2): its state read from the main window
// and its commands mapped onto the window's own buttons, so lamps, texts and track order stay as
// with a click. UI thread only; the D-Bus adaptors and the bus registration sit on top of this.
// Commands run from the event loop after the caller has its reply: a command may ask the user
// something (a file that cannot be played, an unsaved list), and no caller should wait on that.
// While one such command has its box up, the bus gets no other: calls are refused, queued ones dropped.
#pragma once

#include "audio/bass.h"
#include "shell/track_info.h"

#include <QDBusError>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <deque>
#include <functional>
#include <memory>

class TMain;
class TDatabase;
struct TDBRec;

class MprisBridge : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

    explicit MprisBridge(TMain& window);

    // ---- Player state ----------------------------------------------------------------------------
    QString PlaybackStatus() const; // "Playing", "Paused" or "Stopped"
    QString LoopStatus() const;     // "None", "Track" or "Playlist"
    bool Shuffle() const;
    double Volume() const; // the Volume knob, 0..1
    QVariantMap Metadata() const;
    qlonglong Position() const; // microseconds into the current track
    bool CanPlay() const;       // there is a track to play, playing or not
    bool CanPause() const;      // the same: any track can be paused
    bool CanGoNext() const;
    bool CanGoPrevious() const;
    bool CanSeek() const;

    // ---- Commands --------------------------------------------------------------------------------
    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void Next();
    void Previous();
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath& track, qlonglong position);
    // A file:// address of a sound file or a list; an error, and nothing done, for anything else,
    // for a file that is not there and for a sound file that cannot be opened: nothing is shown.
    QDBusError OpenUri(const QString& uri);
    void SetLoopStatus(const QString& status);
    void SetShuffle(bool on);
    void SetVolume(double volume);
    void Raise();
    void Quit();

    // Why a call from the bus is not taken now; no error when it is.
    QDBusError Refusal() const;

    // Compares the player's state with what was last announced and announces the differences.
    // Runs on the window's 50 ms tick (the window has no change signals) and after every command.
    void Refresh();

signals:
    void PropertiesChanged(const QString& interfaceName, const QVariantMap& changed);
    void Seeked(qlonglong position);

private:
    // What the announcements compare; cheap to take on every tick.
    struct State {
        QString playbackStatus, loopStatus;
        bool shuffle = false;
        int32_t volume = 0;
        HSTREAM track = 0;       // the metadata changes with the stream
        int64_t lengthBytes = 0; // and with its length, when an estimate becomes exact
        bool canPlay = false, canPause = false, canGoNext = false, canGoPrevious = false, canSeek = false;
        bool operator==(const State&) const = default;
    };
    State Current() const;

    bool Ready() const;
    bool Loaded() const;        // a track is loaded, playing or paused
    qlonglong LengthUs() const; // 0 when not known
    QDBusObjectPath TrackId() const;
    void FollowTrack() const;
    void Later(std::function<void()> command);
    void Step(bool forward); // Next (true) or Previous
    void GoNext();
    void SeekToUs(qlonglong position);
    void PlayOnce(const QString& path);
    void OpenList(const QString& path);
    // A command from the bus has its box up; between the steps of the envelope scan it started,
    // others are still taken.
    bool Busy() const;

    TMain& window_;
    // The track the current stream plays, taken when the stream first shows up.
    mutable HSTREAM trackStream_ = 0;
    mutable QString trackTitle_;
    mutable QString trackUrl_;
    // Its tags and picture, read off the UI thread; those of an earlier track are dropped.
    std::unique_ptr<TrackInfoReader> reader_;
    mutable uint64_t infoSerial_ = 0;
    mutable TrackInfo info_;
    State announced_;
    // Where the last refresh found the sound, to tell a seek from steady play.
    qlonglong lastPosition_ = 0;
    bool lastPlaying_ = false;
    QElapsedTimer sinceRefresh_;
    bool running_ = false;                      // a command from the bus is running, maybe with its box up
    std::deque<std::function<void()>> waiting_; // accepted while it ran without a box: run after it
};

// Offers the player on the session bus as org.mpris.MediaPlayer2.korvane. Returns null, silently,
// when there is no session bus or the name cannot be had: the player then runs as before.
std::unique_ptr<MprisBridge> StartMpris(TMain& window);
