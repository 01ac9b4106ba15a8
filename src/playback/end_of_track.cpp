// What happens when the playing stream ends: repeat, stop, or the next entry in plain, loop-list or
// shuffle order. The layer's notification thread only posts the event; everything else runs on the
// UI thread, and an event for a stream that is no longer current is dropped there. The entry queued
// behind the stream (next_entry.cpp) is already playing when the end picks it: it is taken as is.
#include "platform/image_control.h"
#include "playlist/uDatabase.h"
#include "shell/frmMain.h"

#include <QMetaObject>
#include <QScopeGuard>
#include <utility>

void TMain::BASS_Callback(HSYNC, HCHANNEL channel, uint32_t, void* user) {
    auto* self = static_cast<TMain*>(user);
    // Queued with the window as context: dropped if the window is gone by then.
    QMetaObject::invokeMethod(
        self, [self, channel] { self->EndOfStream(channel); }, Qt::QueuedConnection);
}

void TMain::EndOfStream(HCHANNEL channel) {
    if (channel == 0 || channel != CurrentStream)
        return; // a stream released since the event was posted
    // A window nobody sees may wait a second for its next tick; what follows the end should not.
    Stir();
    // Whatever the end starts, the stream queued behind this one goes unless it is taken.
    QueuedEntry queued = std::exchange(Queued, QueuedEntry{});
    if (queued.stream != 0 && queued.follows != channel) {
        BASS_StreamFree(queued.stream);
        queued = QueuedEntry{};
    }
    auto dropQueued = qScopeGuard([&] {
        if (queued.stream != 0)
            BASS_StreamFree(queued.stream);
    });

    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(CurrentStream, &info);
    const bool looping = info.flags == (BASS_INFO_BASE_FLAGS | BASS_SAMPLE_LOOP) && !SinglePlay;
    if (looping) {
        if (LoopTrack) {
            CurrentLengthSecs =
                BASS_ChannelBytes2Seconds(CurrentStream, static_cast<QWORD>(CurrentLengthBytes - 1));
            Queued = std::exchange(queued, QueuedEntry{}); // the track goes on: so does its queue
            return;
        }
        BASS_ChannelFlags(CurrentStream, 0, BASS_SAMPLE_LOOP);
    } else if (LoopTrack && !SinglePlay) {
        BASS_ChannelFlags(CurrentStream, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP);
        CurrentLengthSecs =
            BASS_ChannelBytes2Seconds(CurrentStream, static_cast<QWORD>(CurrentLengthBytes - 1));
        if (!Paused)
            PlayCurrent(); // paused at the end, Play starts the track again
        return;
    }

    ReleaseStream();
    if (SinglePlay) {
        StopRequested = true;
        return;
    }

    // The searches below end only on an entry that passes Test; when none can, the player stops
    // with the cursor where it stands.
    const int32_t count = Playlist->Count();
    TDBRec entry;
    if (Shuffle) {
        if (count < 2 || !AnyPlayable()) {
            StopRequested = true;
            return;
        }
        std::uniform_int_distribution<int32_t> pick(0, count - 1);
        do {
            LastShuffleIndex = Playlist->CurrentIndex();
            int32_t r;
            do
                r = pick(Random);
            while (r == LastShuffleIndex);
            LastShuffleIndex = r;
            Playlist->GetRecord(r, entry);
            Playlist->GoToRow(r);
        } while (!Test(entry));
    } else if (LoopList) {
        if (!AnyPlayable()) {
            StopRequested = true;
            return;
        }
        do
            Playlist->NextWrapping(entry);
        while (!Test(entry));
    } else {
        do {
            if (count == 0 || Playlist->CurrentIndex() >= count - 1) {
                StopRequested = true;
                return;
            }
            Playlist->NextWrapping(entry);
        } while (!Test(entry));
    }

    // The queued stream, when it is this entry, has been playing since the last frame of the one that
    // ended; it comes with its effects and its end sync.
    const bool gapless = AdoptQueuedEntry(queued, entry.FileName);
    if (!gapless) {
        CurrentStream = BASS_StreamCreateFile(false, LocalPath(entry.FileName).constData(), 0, 0, 0);
        if (CurrentStream == 0) {
            StopCannotOpen(entry.FileName); // the sequence stops here, the cursor on the entry
            return;
        }
    }
    CurrentFile = entry.FileName;
    if (!gapless) {
        UpdateFX(0);
        EndSync = BASS_ChannelSetSync(CurrentStream, BASS_SYNC_END, 0, &TMain::BASS_Callback, this);
        BASS_ChannelSetSync(CurrentStream, BASS_SYNC_NEAREND, 0, &TMain::BASS_NearEndCallback, this);
        BASS_ChannelSetSync(CurrentStream, BASS_SYNC_DEVICE, 0, &TMain::BASS_DeviceCallback, this);
    }
    CurrentLengthBytes = static_cast<int64_t>(BASS_ChannelGetLength(CurrentStream, BASS_POS_BYTE));
    CurrentLengthSecs = BASS_ChannelBytes2Seconds(CurrentStream, static_cast<QWORD>(CurrentLengthBytes - 1));
    // A pause that came while the ended track was still being heard holds the next one at its start.
    if (!Paused)
        PlayCurrent();
    EnvelopeReady = false;
    TrackStarted = true;
    if (gapless && queued.nearEnd) {
        NearEndOf = CurrentStream;
        QueueNextEntry();
    }
}

void TMain::sbLoopTrackClick() {
    if (!LoopTrack) {
        LoopTrack = true;
        DrawLamp(imgLoopTrack, GreenOn.get());
        LoopList = Shuffle = false;
        DrawLamp(imgLoopList, GreenOff.get());
        DrawLamp(imgShuttle, GreenOff.get());
        if (CurrentStream != 0)
            BASS_ChannelFlags(CurrentStream, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP);
    } else {
        LoopTrack = false;
        DrawLamp(imgLoopTrack, GreenOff.get());
        if (CurrentStream != 0)
            BASS_ChannelFlags(CurrentStream, 0, BASS_SAMPLE_LOOP);
    }
    RequeueIfNearEnd();
}

void TMain::sbLoopListClick() {
    if (!LoopList) {
        LoopList = true;
        DrawLamp(imgLoopList, GreenOn.get());
        LoopTrack = Shuffle = false;
        DrawLamp(imgLoopTrack, GreenOff.get());
        DrawLamp(imgShuttle, GreenOff.get());
    } else {
        LoopList = false;
        DrawLamp(imgLoopList, GreenOff.get());
    }
    RequeueIfNearEnd();
}

void TMain::sbRandomClick() {
    if (!Shuffle) {
        Shuffle = true;
        DrawLamp(imgShuttle, GreenOn.get());
        LoopTrack = LoopList = false;
        DrawLamp(imgLoopTrack, GreenOff.get());
        DrawLamp(imgLoopList, GreenOff.get());
    } else {
        Shuffle = false;
        DrawLamp(imgShuttle, GreenOff.get());
    }
    RequeueIfNearEnd();
}
