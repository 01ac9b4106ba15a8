// The MPRIS mapping: state in, commands out, and the change announcements.
#include "shell/mpris_bridge.h"

#include "playlist/text_lines.h"
#include "playlist/uDatabase.h"
#include "shell/frmMain.h"
#include "shell/path_text.h"

#include <QDBusMessage>
#include <QFileInfo>
#include <QMetaObject>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A jump of the sound larger than this between two refreshes is reported as a seek; while it stays
// paused the position does not move at all, so any jump is one.
constexpr qlonglong kSeekSlackUs = 1'000'000;
constexpr qlonglong kPausedSeekSlackUs = 1'000;

QString Text(const char* latin1) {
    return QString::fromLatin1(latin1);
}

// The path of a file:// address. The bytes may name a file in Latin-1, as the addresses this
// player hands out do: those that are not UTF-8 are read as Latin-1, which LocalPath finds.
QString PathOf(const QUrl& url) {
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString path = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : path;
}

// Why a file cannot be read at all: not there, not a file, or not the user's to read.
QDBusError Unreadable(const QString& path) {
    const QByteArray local = LocalPath(path);
    struct stat st;
    if (::stat(local.constData(), &st) != 0)
        return QDBusError(QDBusMessage::createError(Text("org.freedesktop.DBus.Error.FileNotFound"),
                                                    Text("File does not exist: ") + path));
    if (!S_ISREG(st.st_mode))
        return QDBusError(QDBusError::InvalidArgs, Text("Not a file: ") + path);
    if (::access(local.constData(), R_OK) != 0)
        return QDBusError(QDBusError::AccessDenied, Text("Cannot read the file: ") + path);
    return {};
}

// Whether the audio layer makes a stream of it; a decoding stream, so nothing is heard.
bool Decodable(const QString& path) {
    const HSTREAM probe = BASS_StreamCreateFile(false, LocalPath(path).constData(), 0, 0, BASS_STREAM_DECODE);
    if (probe == 0)
        return false;
    BASS_StreamFree(probe);
    return true;
}

} // namespace

MprisBridge::MprisBridge(TMain& window) : window_(window), reader_(std::make_unique<TrackInfoReader>()) {
    connect(reader_.get(), &TrackInfoReader::Read, this, [this](uint64_t serial, const TrackInfo& info) {
        if (serial != infoSerial_ || trackStream_ != window_.CurrentStream)
            return; // read for a track no longer heard
        if (info.tags == TrackTags{} && info.artUrl.isEmpty())
            return; // nothing to add to what was announced
        info_ = info;
        emit PropertiesChanged(Text(kPlayerInterface), {{Text("Metadata"), Metadata()}});
    });
    announced_ = Current();
    lastPosition_ = Position();
    lastPlaying_ = PlaybackStatus() == QLatin1String("Playing");
    sinceRefresh_.start();
    connect(&window_, &TMain::Ticked50ms, this, &MprisBridge::Refresh);
}

// Start-up stopped early (no sound device): the window has no playlist and nothing can be done.
bool MprisBridge::Ready() const {
    return window_.Playlist != nullptr && window_.GreenOn != nullptr;
}

bool MprisBridge::Loaded() const {
    return window_.Playing || window_.SinglePlay;
}

// ---- State ---------------------------------------------------------------------------------------

QString MprisBridge::PlaybackStatus() const {
    if (!Ready() || window_.CurrentStream == 0)
        return QStringLiteral("Stopped");
    if (window_.Paused)
        return QStringLiteral("Paused");
    if (window_.Playing || window_.SinglePlay)
        return QStringLiteral("Playing");
    return QStringLiteral("Stopped");
}

QString MprisBridge::LoopStatus() const {
    if (window_.LoopTrack)
        return QStringLiteral("Track");
    if (window_.LoopList)
        return QStringLiteral("Playlist");
    return QStringLiteral("None");
}

bool MprisBridge::Shuffle() const {
    return window_.Shuffle;
}

double MprisBridge::Volume() const {
    return window_.Volume / 100.0;
}

QDBusObjectPath MprisBridge::TrackId() const {
    if (window_.CurrentStream == 0)
        return QDBusObjectPath(Text("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    // A new stream for every track started, so the handle names the track being heard.
    return QDBusObjectPath(QStringLiteral("/org/korvane/Korvane/track/%1").arg(window_.CurrentStream));
}

qlonglong MprisBridge::LengthUs() const {
    if (window_.CurrentStream == 0 || window_.CurrentLengthBytes <= 0)
        return 0;
    const double seconds =
        BASS_ChannelBytes2Seconds(window_.CurrentStream, static_cast<QWORD>(window_.CurrentLengthBytes));
    return seconds > 0.0 ? std::llround(seconds * 1e6) : 0;
}

qlonglong MprisBridge::Position() const {
    if (window_.CurrentStream == 0)
        return 0;
    const QWORD bytes = BASS_ChannelGetPosition(window_.CurrentStream, BASS_POS_BYTE);
    if (bytes == static_cast<QWORD>(-1))
        return 0;
    const double seconds = BASS_ChannelBytes2Seconds(window_.CurrentStream, bytes);
    return seconds > 0.0 ? std::llround(seconds * 1e6) : 0;
}

// The title of the entry the current stream plays: taken once per stream, since the cursor may
// wander off while the track plays. A file played once is named as Add would name its entry.
// The tags are asked for at the same time; until they come the title is the list's.
void MprisBridge::FollowTrack() const {
    if (trackStream_ == window_.CurrentStream)
        return;
    trackStream_ = window_.CurrentStream;
    trackTitle_.clear();
    trackUrl_.clear();
    ++infoSerial_;
    info_ = {};
    if (trackStream_ == 0 || !Ready())
        return;
    reader_->Request(infoSerial_, window_.CurrentFile);
    // The name's bytes on disk, which need not be UTF-8 (a list may name Latin-1 files).
    trackUrl_ = Text("file://") + QString::fromLatin1(LocalPath(window_.CurrentFile).toPercentEncoding("/"));
    if (window_.SinglePlay) {
        trackTitle_ = TMain::TitleFromFileName(QFileInfo(window_.CurrentFile).fileName());
        return;
    }
    TDatabase& list = *window_.Playlist;
    TDBRec rec;
    list.GetRecord(list.CurrentIndex(), rec);
    for (int32_t row = 0; rec.FileName != window_.CurrentFile && row < list.Count(); ++row)
        list.GetRecord(row, rec);
    trackTitle_ = rec.FileName == window_.CurrentFile ? rec.Title : QString();
    if (trackTitle_.isEmpty())
        trackTitle_ = TMain::TitleFromFileName(QFileInfo(window_.CurrentFile).fileName());
}

QVariantMap MprisBridge::Metadata() const {
    FollowTrack();
    QVariantMap m;
    m.insert(Text("mpris:trackid"), QVariant::fromValue(TrackId()));
    if (window_.CurrentStream == 0)
        return m;
    const TrackTags& tags = info_.tags;
    m.insert(Text("xesam:title"), tags.title.isEmpty() ? trackTitle_ : tags.title);
    const auto text = [&m](const char* key, const QString& value) {
        if (!value.isEmpty())
            m.insert(Text(key), value);
    };
    const auto list = [&m](const char* key, const QString& value) {
        if (!value.isEmpty())
            m.insert(Text(key), QStringList{value});
    };
    list("xesam:artist", tags.artist);
    text("xesam:album", tags.album);
    list("xesam:albumArtist", tags.albumArtist);
    list("xesam:genre", tags.genre);
    if (tags.trackNumber > 0)
        m.insert(Text("xesam:trackNumber"), tags.trackNumber);
    text("mpris:artUrl", info_.artUrl);
    // The name's bytes on disk, which need not be UTF-8 (a list may name Latin-1 files).
    m.insert(Text("xesam:url"),
             QString(Text("file://") +
                     QString::fromLatin1(LocalPath(window_.CurrentFile).toPercentEncoding("/"))));
    if (const qlonglong length = LengthUs(); length > 0)
        m.insert(Text("mpris:length"), length); // left out while not known: 0 would be a length
    return m;
}

// ---- What each command would do --------------------------------------------------------------------

// Whether there is a track, not whether it plays: clients pass over a player that says it cannot play.
bool MprisBridge::CanPlay() const {
    return Ready() && (Loaded() || !window_.Playlist->IsEmpty());
}

bool MprisBridge::CanPause() const {
    return CanPlay();
}

bool MprisBridge::CanGoNext() const {
    return Ready() && !window_.SinglePlay && window_.Playlist->CurrentIndex() < window_.Playlist->Count() - 1;
}

// On the first entry Previous starts the loaded entry over, as the button does; only a stopped
// player there has nowhere to go.
bool MprisBridge::CanGoPrevious() const {
    return Ready() && !window_.SinglePlay && !window_.Playlist->IsEmpty() &&
           (window_.Playlist->CurrentIndex() > 0 || window_.Playing);
}

// A loaded track moves wherever it is told, paused or playing, as a click on the envelope does.
bool MprisBridge::CanSeek() const {
    return Ready() && window_.CurrentStream != 0 && LengthUs() > 0;
}

// ---- Commands: the window's own buttons ------------------------------------------------------------

// Runs `command` once the caller has its reply (see the top of the header), then announces what it did.
// One queued behind a command whose box is up would run inside that box's loop: it is dropped. One
// that comes between the steps of the envelope scan a command started waits for that command to
// end: it was accepted, and runs in its turn.
void MprisBridge::Later(std::function<void()> command) {
    QMetaObject::invokeMethod(
        this,
        [this, command = std::move(command)] {
            if (running_) {
                if (!Busy())
                    waiting_.push_back(command);
                return;
            }
            if (Ready()) {
                running_ = true;
                command();
                while (!waiting_.empty() && Ready()) {
                    const std::function<void()> next = std::move(waiting_.front());
                    waiting_.pop_front();
                    next();
                }
                waiting_.clear();
                running_ = false;
            }
            Refresh();
        },
        Qt::QueuedConnection);
}

bool MprisBridge::Busy() const {
    return running_ && !window_.EnvelopeScanning();
}

QDBusError MprisBridge::Refusal() const {
    if (!Busy())
        return {};
    return QDBusError(QDBusError::Failed,
                      Text("The player is waiting for an answer in its window; try again once it is given."));
}

// The Play button pauses what plays: Play and Pause look at the state first.
void MprisBridge::Play() {
    Later([this] {
        if (window_.Paused || (!Loaded() && CanPlay()))
            window_.sbPlayClick();
    });
}

void MprisBridge::Pause() {
    Later([this] {
        if (Loaded() && !window_.Paused && window_.CurrentStream != 0)
            window_.sbPlayClick();
        else if (window_.Paused)
            window_.KeepPaused(); // paused while the device is away: it stays so when it is back
    });
}

void MprisBridge::PlayPause() {
    Later([this] {
        if (CanPlay())
            window_.sbPlayClick();
    });
}

void MprisBridge::Stop() {
    Later([this] {
        if (Loaded() || window_.CurrentStream != 0)
            window_.sbStopClick();
    });
}

void MprisBridge::Next() {
    Later([this] { GoNext(); });
}

void MprisBridge::Previous() {
    Later([this] {
        if (CanGoPrevious())
            Step(false);
    });
}

void MprisBridge::GoNext() {
    if (CanGoNext())
        Step(true);
}

// A playing player moves on as with the button. A paused one stays paused: the new entry is loaded
// and shown, waiting at its start. A stopped one moves only the cursor, where the next Play starts.
// Plain calls, not pointers to members: GCC 12's -fsanitize=vptr misreads a call through those
// as a member access of a misaligned TMain.
void MprisBridge::Step(bool forward) {
    if (window_.Playing && !window_.Paused) {
        if (forward)
            window_.sbNextTrackClick();
        else
            window_.sbPreviousTrackClick();
        return;
    }
    TDBRec unused;
    if (forward)
        window_.Playlist->Next(unused);
    else
        window_.Playlist->Previous(unused);
    if (window_.Paused)
        window_.CueSelected();
}

void MprisBridge::SeekToUs(qlonglong position) {
    BASS_CHANNELINFO info{};
    if (!BASS_ChannelGetInfo(window_.CurrentStream, &info) || info.freq == 0 || info.chans == 0)
        return;
    const qlonglong frame = 2LL * info.chans; // 16-bit samples
    const qlonglong frames = std::llround(static_cast<double>(position) * info.freq / 1e6);
    const qlonglong bytes = std::clamp<qlonglong>(frames * frame, 0, window_.CurrentLengthBytes - frame);
    window_.SeekTo(static_cast<QWORD>(bytes));
    lastPosition_ = Position();
    sinceRefresh_.restart();
    emit Seeked(lastPosition_);
}

// To the end or past it acts as Next. Compared before adding: a huge offset must not wrap round.
void MprisBridge::Seek(qlonglong offset) {
    Later([this, offset] {
        if (!CanSeek())
            return;
        const qlonglong position = Position();
        if (offset >= LengthUs() - position)
            GoNext();
        else
            SeekToUs(std::max<qlonglong>(0, position + offset));
    });
}

void MprisBridge::SetPosition(const QDBusObjectPath& track, qlonglong position) {
    Later([this, path = track.path(), position] {
        if (CanSeek() && path == TrackId().path() && position >= 0 && position <= LengthUs())
            SeekToUs(position);
    });
}

QDBusError MprisBridge::OpenUri(const QString& uri) {
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid())
        return QDBusError(QDBusError::InvalidArgs, Text("Not an address: ") + uri);
    if (url.scheme() != QLatin1String("file"))
        return QDBusError(QDBusError::NotSupported, Text("Only file:// addresses can be opened: ") + uri);
    const QString path = PathOf(url);
    if ((!url.host().isEmpty() && url.host() != QLatin1String("localhost")) ||
        !path.startsWith(QLatin1Char('/')))
        return QDBusError(QDBusError::NotSupported, Text("Not a file on this computer: ") + uri);
    const QString ext = ExtensionOf(path).toLower();
    const bool sound = ext == QLatin1String(".mp3") || ext == QLatin1String(".wav");
    if (!sound && ext != QLatin1String(".m3u") && ext != QLatin1String(".csv"))
        return QDBusError(QDBusError::NotSupported,
                          QFileInfo(path).fileName() +
                              Text(" is neither a sound file (.mp3, .wav) nor a playlist (.m3u, .csv)."));
    // The window would say these in a box on the desktop of whoever sent the address: the caller
    // is told instead, and what plays goes on.
    if (const QDBusError why = Unreadable(path); why.isValid())
        return why;
    if (sound && !Decodable(path))
        return QDBusError(QDBusError::InvalidArgs, Text("Could not open the file as sound: ") + path);
    if (sound)
        Later([this, path] { PlayOnce(path); });
    else
        Later([this, path] { OpenList(path); });
    return {};
}

// The Play Once button with the file already chosen. The button takes nothing while a track is
// loaded, so that track is stopped first, as the Stop button would: an address opened is to be heard.
void MprisBridge::PlayOnce(const QString& path) {
    if (Loaded())
        window_.sbStopClick();
    window_.CurrentFile = path;
    window_.sbPlayOnceClick();
}

// The Open command with the list already chosen, its save question first. A stopped player then
// plays the list, as one named on the command line is played.
void MprisBridge::OpenList(const QString& path) {
    if (!window_.MayReplacePlaylist())
        return;
    window_.OpenPlaylistFile(path);
    if (!Loaded() && !window_.Playlist->IsEmpty() && window_.PlaylistFile == path)
        window_.sbPlayClick();
}

void MprisBridge::SetLoopStatus(const QString& status) {
    if (!Ready() || Busy())
        return;
    if (status == QLatin1String("Track")) {
        if (!window_.LoopTrack)
            window_.sbLoopTrackClick();
    } else if (status == QLatin1String("Playlist")) {
        if (!window_.LoopList)
            window_.sbLoopListClick();
    } else if (status == QLatin1String("None")) {
        if (window_.LoopTrack)
            window_.sbLoopTrackClick();
        if (window_.LoopList)
            window_.sbLoopListClick();
    }
    Refresh();
}

void MprisBridge::SetShuffle(bool on) {
    if (Ready() && !Busy() && on != window_.Shuffle)
        window_.sbRandomClick();
    Refresh();
}

void MprisBridge::SetVolume(double volume) {
    if (Ready() && !Busy() && std::isfinite(volume))
        window_.SetVolumeKnob(static_cast<int32_t>(std::lround(std::clamp(volume, 0.0, 1.0) * 100)));
    Refresh();
}

void MprisBridge::Raise() {
    window_.BringToFront();
}

// After the call has been answered: the close asks about unsaved changes, and the caller should not
// wait on the user for its reply.
void MprisBridge::Quit() {
    if (Busy())
        return; // the close would ask its own question over the box that is up
    QMetaObject::invokeMethod(
        &window_, [window = &window_] { window->close(); }, Qt::QueuedConnection);
}

// ---- Announcements ---------------------------------------------------------------------------------

MprisBridge::State MprisBridge::Current() const {
    return {PlaybackStatus(),
            LoopStatus(),
            window_.Shuffle,
            window_.Volume,
            window_.CurrentStream,
            window_.CurrentLengthBytes,
            CanPlay(),
            CanPause(),
            CanGoNext(),
            CanGoPrevious(),
            CanSeek()};
}

void MprisBridge::Refresh() {
    const State now = Current();
    QVariantMap changed;
    auto note = [&](const char* name, bool differs, const QVariant& value) {
        if (differs)
            changed.insert(Text(name), value);
    };
    const State& was = announced_;
    note("PlaybackStatus", now.playbackStatus != was.playbackStatus, now.playbackStatus);
    note("LoopStatus", now.loopStatus != was.loopStatus, now.loopStatus);
    note("Shuffle", now.shuffle != was.shuffle, now.shuffle);
    note("Volume", now.volume != was.volume, Volume());
    if (now.track != was.track || now.lengthBytes != was.lengthBytes)
        changed.insert(Text("Metadata"), Metadata());
    note("CanPlay", now.canPlay != was.canPlay, now.canPlay);
    note("CanPause", now.canPause != was.canPause, now.canPause);
    note("CanGoNext", now.canGoNext != was.canGoNext, now.canGoNext);
    note("CanGoPrevious", now.canGoPrevious != was.canGoPrevious, now.canGoPrevious);
    note("CanSeek", now.canSeek != was.canSeek, now.canSeek);
    const bool sameTrack = now.track == was.track;
    announced_ = now;

    // A click on the countdown or the envelope, playing or paused, or a looped track starting over.
    // Since the last look the position moved on by the time that passed while it played; a pause just
    // now counts as playing until now (no tick may have looked for a while, as when the window is
    // hidden), and a start just now as paused until now.
    const bool playing = now.playbackStatus == QLatin1String("Playing");
    const bool stopped = now.playbackStatus == QLatin1String("Stopped");
    const qlonglong position = Position();
    const qlonglong expected = lastPosition_ + (lastPlaying_ ? sinceRefresh_.nsecsElapsed() / 1000 : 0);
    const qlonglong slack = lastPlaying_ || playing ? kSeekSlackUs : kPausedSeekSlackUs;
    lastPosition_ = position;
    lastPlaying_ = playing;
    sinceRefresh_.restart();

    if (!changed.isEmpty())
        emit PropertiesChanged(Text(kPlayerInterface), changed);
    if (sameTrack && !stopped && std::llabs(position - expected) > slack)
        emit Seeked(position);
}
