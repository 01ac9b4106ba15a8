// A main window whose playlist holds short WAV tracks, with the clock of the audio layer in the
// test's hands and the window's own timers stopped, so every tick is one the test asked for.
#pragma once

#include "platform/bevel_box.h"
#include "support/playlist_fixture.h"

#include <QCoreApplication>

class PlaybackTest : public PlaylistTest {
protected:
    static constexpr double kTrackSeconds = 0.25;

    // A WAV of `seconds` whose tone tells the tracks apart.
    QString wav(const QString& name, double seconds = kTrackSeconds, double freq = 440.0) {
        const std::string path = dir.path(name.toStdString());
        fixtures::writeWav(path, fixtures::sine(freq, 0.3, 44100, 2, static_cast<int64_t>(seconds * 44100)),
                           44100, 2, fixtures::WavFormat::Pcm16);
        return QString::fromStdString(path);
    }

    TDBRec track(int n, const QString& tag = {}) {
        TDBRec r;
        r.Title = QStringLiteral("T%1").arg(n);
        r.FileName = wav(QStringLiteral("t%1.wav").arg(n), kTrackSeconds, 200.0 * n);
        r.Length = 0;
        r.Tag = tag;
        return r;
    }

    TMain& startPlaylist(int n) {
        start();
        quiet();
        for (int i = 1; i <= n; ++i)
            list().Append(track(i));
        list().SelectRow(0);
        return *window;
    }

    // The window's clock stops: the test runs the ticks itself.
    void quiet() { window->tmr10Millisec.stop(); }

    // Lets `ms` of sound play; end events reach the window as they would from the real device.
    void play(double ms) {
        for (double t = 0; t < ms; t += 10) {
            audio::testing::advanceMs(10);
            audio::testing::waitForSyncs();
            QCoreApplication::processEvents();
        }
    }

    // Plays until the current stream ends (or `limitMs` passes), then runs one 50 ms tick.
    void playToEnd(double limitMs = 1000) {
        const HSTREAM s = window->CurrentStream;
        for (double t = 0; t < limitMs && window->CurrentStream == s && s != 0; t += 10)
            play(10);
        window->tmr50millisecTimer();
    }

    QString playingTitle() {
        if (window->CurrentFile.isEmpty())
            return {};
        return QFileInfo(window->CurrentFile).completeBaseName().toUpper();
    }
};
