// The settings file: read at start-up, written at close, field after field.
#include "shell/settings_file.h"

#include "platform/write_all.h"
#include "shell/frmMain.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIODevice>
#include <QSaveFile>
#include <QScreen>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kTextStorage = 256; // length byte + 255 characters
constexpr int kMaxTextBytes = 255;

// A short read fills only the bytes that are there; the others keep the value's own bytes.
template <typename T> void ReadLE(QIODevice& in, T& value) {
    char bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    in.read(bytes, static_cast<qint64>(sizeof(T)));
    value = qFromLittleEndian<T>(bytes);
}

template <typename T> void AppendLE(QByteArray& out, T value) {
    char bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    out.append(bytes, static_cast<qsizetype>(sizeof(T)));
}

void ReadText(QIODevice& in, QString& text) {
    int32_t count = 0;
    ReadLE(in, count);
    if (count <= 0)
        return;
    // Never more than the text's storage; the rest of the count is skipped to stay in step.
    const qint64 stored = std::min<qint64>(count, kTextStorage);
    const QByteArray storage = in.read(stored);
    if (count > stored)
        in.skip(count - stored);
    if (storage.isEmpty())
        return;
    // A length byte beyond the bytes that came is cut to them.
    const auto length = static_cast<uint8_t>(storage[0]);
    text = DecodeSettingsText(storage.mid(1, length));
}

void AppendText(QByteArray& out, const QString& text) {
    const QByteArray bytes = EncodeSettingsText(text);
    AppendLE<int32_t>(out, static_cast<int32_t>(bytes.size() + 1));
    out.append(static_cast<char>(bytes.size()));
    out.append(bytes);
}

bool IsAscii(const QByteArray& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

// Wayland tells no client where its window is: there the place read at start goes back as it was,
// for the next session on a desktop that does tell.
bool WindowPlaceKnown() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

SettingsRecord CurrentSettings(const TMain& w) {
    SettingsRecord r;
    const QPoint place = WindowPlaceKnown() ? w.pos() : w.PlaceRead;
    r.top = place.y();
    r.left = place.x();
    r.eqPositions = w.EqPositions;
    r.playlistDir = w.PlaylistDir;
    r.mediaDir = w.MediaDir;
    r.playlistFile = w.PlaylistFile;
    r.eqDir = w.EqDir;
    r.hintsOn = w.HintsOn;
    r.volume = w.Volume;
    r.balance = w.Balance;
    r.saRange4k = w.SaRange4k ? 1 : 0;
    r.saRange20k = w.SaRange20k ? 1 : 0;
    r.envelopeMode = w.EnvelopeMode ? 1 : 0;
    r.meterOnLine = w.MeterOnLine ? 1 : 0;
    r.effectsOn = w.EffectsOn ? 1 : 0;
    return r;
}

const QString kLinkReason = QStringLiteral("It is a link, not a regular file.");
const QString kOtherUserReason = QStringLiteral("It belongs to another user.");
const QString kNotRegularReason = QStringLiteral("It is not a regular file.");

// Opens the settings file for reading only when it is a regular file of the user's own: a FIFO at
// its name would block the open until some writer came, a device could be anything, and a link or
// another user's file planted in a shared folder is not ours to read. False, with the reason in
// `reason`, when it cannot be opened.
bool OpenSettingsFile(QFile& file, const QString& path, QString& reason) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        reason = errno == ELOOP ? kLinkReason : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        reason = S_ISREG(st.st_mode) ? kOtherUserReason : kNotRegularReason;
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        reason = file.errorString();
        return false;
    }
    return true;
}

// Written as the playlists are: beside the old file and renamed over it once flushed, so that a
// crash or a full disk leaves the old file whole and the file is exactly the record. What stands at
// the name must be a regular file of the user's own, as for reading: a link, a FIFO or another
// user's file planted there is never replaced or written through. The new file takes the old one's
// permissions. False, with the reason in `reason`, when it was not written.
bool ReplaceSettingsFile(const QString& path, const QByteArray& bytes, QString& reason) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            reason = kLinkReason;
        else if (!S_ISREG(st.st_mode))
            reason = kNotRegularReason;
        else if (st.st_uid != ::geteuid())
            reason = kOtherUserReason;
        if (!reason.isEmpty())
            return false;
    } else if (errno != ENOENT) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    QSaveFile file(path);
    // commit() does not notice a failed flush and would put a cut file in place: flush first.
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && WriteAll(file, bytes) && file.flush() &&
        file.commit())
        return true;
    reason = file.errorString();
    file.cancelWriting();
    return false;
}

// A place saved on a screen that is gone would leave the window out of reach: it then goes to
// the primary screen. The title area's top-left 100 x 30 pixels must lie half on one screen.
QPoint ReachablePlace(int32_t left, int32_t top) {
    constexpr int64_t kWidth = 100, kHeight = 30;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (const QScreen* screen : screens) {
        const QRect g = screen->geometry();
        const int64_t w = std::min<int64_t>(int64_t{left} + kWidth, int64_t{g.x()} + g.width()) -
                          std::max<int64_t>(left, g.x());
        const int64_t h = std::min<int64_t>(int64_t{top} + kHeight, int64_t{g.y()} + g.height()) -
                          std::max<int64_t>(top, g.y());
        if (w >= kWidth / 2 && h >= kHeight / 2)
            return {left, top};
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->availableGeometry().topLeft() : QPoint(0, 0);
}

} // namespace

QByteArray EncodeSettingsText(const QString& text) {
    // Every text here is a path: one cut short would name another file or folder, so a text that
    // does not fit whole is stored empty, and no character is ever stored in part.
    auto whole = [](const QByteArray& bytes) { return bytes.size() <= kMaxTextBytes ? bytes : QByteArray(); };
    const bool fitsLatin1 =
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
    if (fitsLatin1) {
        const QByteArray bytes = text.toLatin1();
        // Latin-1 bytes that also read as UTF-8 would come back changed; those go as UTF-8.
        if (IsAscii(bytes) || !bytes.isValidUtf8())
            return whole(bytes);
    }
    return whole(text.toUtf8());
}

QString DecodeSettingsText(const QByteArray& bytes) {
    return bytes.isValidUtf8() ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

void ReadSettingsRecord(QIODevice& in, SettingsRecord& r) {
    ReadLE(in, r.top);
    ReadLE(in, r.left);
    for (size_t i = 1; i <= 10; ++i)
        ReadLE(in, r.eqPositions[i]);
    for (QString* text : {&r.playlistDir, &r.mediaDir, &r.playlistFile, &r.eqDir})
        ReadText(in, *text);
    ReadLE(in, r.hintsOn);
    ReadLE(in, r.volume);
    ReadLE(in, r.balance);
    for (uint8_t* flag : {&r.saRange4k, &r.saRange20k, &r.envelopeMode, &r.meterOnLine, &r.effectsOn})
        ReadLE(in, *flag);
}

QByteArray EncodeSettingsRecord(const SettingsRecord& r) {
    QByteArray out;
    AppendLE(out, r.top);
    AppendLE(out, r.left);
    for (size_t i = 1; i <= 10; ++i)
        AppendLE(out, r.eqPositions[i]);
    for (const QString* text : {&r.playlistDir, &r.mediaDir, &r.playlistFile, &r.eqDir})
        AppendText(out, *text);
    AppendLE(out, r.hintsOn);
    AppendLE(out, r.volume);
    AppendLE(out, r.balance);
    for (uint8_t flag : {r.saRange4k, r.saRange20k, r.envelopeMode, r.meterOnLine, r.effectsOn})
        AppendLE(out, flag);
    return out;
}

void TMain::ReadSettings() {
    settingsRead_ = true;
    const QString path = SettingsDir + QLatin1String(kSettingsFileName);
    // Without a settings file hints start switched on: the flag is cleared, then toggled once.
    if (!QFileInfo::exists(path)) {
        HintsOn = 0;
        sbHintsOnClick();
        return;
    }
    QFile file;
    QString reason;
    if (!OpenSettingsFile(file, path, reason)) {
        dialogs().ShowMessage(QStringLiteral("The settings file could not be read:\n") + path +
                              QStringLiteral("\n") + reason +
                              QStringLiteral("\nThe player starts with its first-run settings."));
        HintsOn = 0;
        sbHintsOnClick();
        return;
    }
    SettingsRecord r = CurrentSettings(*this);
    ReadSettingsRecord(file, r);
    file.close();

    PlaceRead = QPoint(r.left, r.top);
    move(ReachablePlace(r.left, r.top));
    // Only a damaged file holds values out of range; they are held in range from here on.
    for (size_t i = 1; i <= 10; ++i)
        EqPositions[i] = std::clamp(r.eqPositions[i], 0, 100);
    PlaylistDir = r.playlistDir;
    MediaDir = r.mediaDir;
    PlaylistFile = r.playlistFile;
    EqDir = r.eqDir;
    HintsOn = r.hintsOn;
    Volume = std::clamp(r.volume, 0, 100);
    Balance = std::clamp(r.balance, -50, 50);
    SaRange4k = r.saRange4k != 0;
    SaRange20k = r.saRange20k != 0;
    EnvelopeMode = r.envelopeMode != 0;
    // One display mode at a time: a damaged file that sets several (or none) gets the first in the
    // display switch's order, the one whose lamp start-up lights, so lamp and picture agree.
    SaRange20k = SaRange20k && !SaRange4k;
    EnvelopeMode = !SaRange4k && !SaRange20k;
    MeterOnLine = r.meterOnLine != 0;
    EffectsOn = r.effectsOn != 0;

    // Each switch is applied through its own toggle, so flag and lamp agree.
    EffectsOn = !EffectsOn;
    sbRampSetClick();
    HintsOn = HintsOn != 0 ? 0 : 1;
    sbHintsOnClick();
}

void TMain::WriteSettings() {
    QString error;
    if (!WriteSettingsFile(error))
        dialogs().ShowMessage(error);
}

bool TMain::WriteSettingsFile(QString& error) {
    // A start-up that stopped before reading the file holds only start values: writing them would
    // throw away the user's settings.
    if (!settingsRead_)
        return true;
    MakePrivateFolder(SettingsDir); // a failure shows as the open's error below
    const QString path = SettingsDir + QLatin1String(kSettingsFileName);
    QString reason;
    const bool written = ReplaceSettingsFile(path, EncodeSettingsRecord(CurrentSettings(*this)), reason);
    if (!written)
        error = QStringLiteral("The settings file could not be written:\n") + path + QStringLiteral("\n") +
                reason + QStringLiteral("\nThe settings of this run are lost.");
    return written;
}
