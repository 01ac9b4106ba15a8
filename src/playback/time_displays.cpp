// The clock, the countdown, the pause blink, the 50 ms hand-overs and the seek on the countdown.
#include "platform/bevel_box.h"
#include "shell/frmMain.h"

#include <QFileInfo>
#include <cmath>

void TMain::SplitSeconds(int64_t s, int64_t& hours, int64_t& minutes, int64_t& seconds) {
    hours = s / 3600;
    minutes = (s - 3600 * hours) / 60;
    seconds = s - 3600 * hours - 60 * minutes;
}

QString TMain::ClockText(const QTime& time) {
    const int hour = time.hour();
    const int shown = hour % 12 == 0 ? 12 : hour % 12;
    return QStringLiteral("%1:%2:%3 %4")
        .arg(shown)
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'))
        .arg(hour <= 11 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString TMain::CountdownText(double seconds) {
    // Past the end (a tick can land just before the end is reported) shows nought, not a negative time.
    const auto whole = std::max<int64_t>(0, static_cast<int64_t>(std::nearbyint(seconds)));
    int64_t h = 0, m = 0, s = 0;
    SplitSeconds(whole, h, m, s);
    return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
}

void TMain::tmr1SecTimer() {
    pnlClock->setText(ClockText(LocalTime ? LocalTime() : QTime::currentTime()));
    if (BASS_ChannelIsActive(CurrentStream) != BASS_ACTIVE_PLAYING) {
        pnlTimeLeft->setText(QString());
        return;
    }
    // Worked out again from the position heard at each tick: a late tick cannot make it drift.
    const QWORD heard = BASS_ChannelGetPosition(CurrentStream, BASS_POS_BYTE);
    if (heard != ~QWORD{0})
        CurrentLengthSecs = BASS_ChannelBytes2Seconds(
            CurrentStream,
            static_cast<QWORD>(std::max<int64_t>(0, CurrentLengthBytes - 1 - static_cast<int64_t>(heard))));
    pnlTimeLeft->setText(CountdownText(CurrentLengthSecs));
}

void TMain::tmrPauseDisplayTimer() {
    if (!Paused) {
        tmrPauseDisplay.stop();
        return;
    }
    DrawLamp(imgPlay, PauseBlinkOn ? GreenOff.get() : GreenOn.get());
    PauseBlinkOn = !PauseBlinkOn;
}

void TMain::tmr50millisecTimer() {
    if (StopRequested) {
        StopRequested = false;
        sbStopClick();
    }
    if (TrackStarted && !EnvelopeReady) {
        TrackStarted = false;
        StartEnvelopeScan();
    }
    // An MP3 without a usable length tag starts with an estimated length that becomes exact once its
    // frames are counted: the countdown and the progress line move over to the exact one.
    if (CurrentStream != 0) {
        const QWORD length = BASS_ChannelGetLength(CurrentStream, BASS_POS_BYTE);
        if (length != ~QWORD{0} && static_cast<int64_t>(length) != CurrentLengthBytes) {
            CurrentLengthSecs +=
                BASS_ChannelBytes2Seconds(CurrentStream, length) -
                BASS_ChannelBytes2Seconds(CurrentStream, static_cast<QWORD>(CurrentLengthBytes));
            CurrentLengthBytes = static_cast<int64_t>(length);
        }
    }
    DrawProgressBar();
    // The cursor, the list or a file may have changed since the next entry was queued.
    if (Queued.stream != 0)
        QueueNextEntry();
    if (SinglePlay && MarqueeOn) {
        if (--MarqueeTicks == 0) {
            MarqueeTicks = 6;
            const QString caption = pnlScriptname->text();
            pnlScriptname->setText(caption.mid(1) + caption.left(1));
        }
    } else if (SinglePlay) {
        MarqueeTicks = 6;
        pnlScriptname->setText(QStringLiteral("    ") + QFileInfo(CurrentFile).fileName());
        MarqueeOn = true;
    } else {
        MarqueeOn = false;
    }
}

void TMain::pnlTimeLeftMouseDown(int X) {
    if (BASS_ChannelIsActive(CurrentStream) != BASS_ACTIVE_PLAYING)
        return; // the countdown takes a click only while the sound plays
    const long double fraction = static_cast<long double>(X) / pnlTimeLeft->width();
    SeekTo(static_cast<QWORD>(std::nearbyint(fraction * static_cast<long double>(CurrentLengthBytes - 1))));
}

void TMain::SeekTo(QWORD pos) {
    if (CurrentStream == 0)
        return;
    BASS_ChannelSetPosition(CurrentStream, pos, BASS_POS_BYTE);
    const QWORD took = BASS_ChannelGetPosition(CurrentStream, BASS_POS_BYTE);
    CurrentLengthSecs =
        BASS_ChannelBytes2Seconds(CurrentStream, static_cast<QWORD>(CurrentLengthBytes) - took);
}
