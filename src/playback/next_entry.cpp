// Gapless changes. When the layer reports that the current track's end is near (its last frame is
// read ahead), the entry the end of the track would start is opened and queued behind the track, so
// the layer starts it with the frame after the track's last. It needs no effects of its own: the
// layer's effects run on its output, and go on as they are into the next stream. Nothing the user
// sees changes here: the end of the track (end_of_track.cpp) still runs every step, and takes the
// queued stream only when it picks the same entry. UI thread; the layer's notification thread only
// posts the near-end event, and an event for a stream that is no longer current is dropped.
#include "playlist/uDatabase.h"
#include "shell/frmMain.h"

#include <QMetaObject>
#include <utility>

void TMain::BASS_NearEndCallback(HSYNC, HCHANNEL channel, uint32_t, void* user) {
    auto* self = static_cast<TMain*>(user);
    QMetaObject::invokeMethod(
        self, [self, channel] { self->NearEnd(channel); }, Qt::QueuedConnection);
}

void TMain::NearEnd(HCHANNEL channel) {
    if (channel == 0)
        return;
    if (channel == Queued.stream) {
        Queued.nearEnd = true; // a short entry: its end is near before it has become current
    } else if (channel == CurrentStream) {
        NearEndOf = channel;
        QueueNextEntry();
    }
}

void TMain::RequeueIfNearEnd() {
    if (CurrentStream != 0 && NearEndOf == CurrentStream)
        QueueNextEntry();
}

// The end of track's choice (steps 1 to 6) without moving the cursor or drawing from Random.
TMain::NextPick TMain::PredictNextEntry() {
    NextPick pick;
    // Looping or not, loop track repeats the track, and a single file stops.
    if (LoopTrack && !SinglePlay) {
        pick.repeat = true;
        return pick;
    }
    if (SinglePlay)
        return pick;
    const int32_t count = Playlist->Count();
    int32_t cursor = Playlist->CurrentIndex();
    TDBRec entry;
    if (Shuffle) {
        if (count < 2 || !AnyPlayable())
            return pick;
        std::mt19937 random = Random;
        std::uniform_int_distribution<int32_t> draw(0, count - 1);
        do {
            const int32_t last = cursor;
            do
                cursor = draw(random);
            while (cursor == last);
            Playlist->GetRecord(cursor, entry);
        } while (!Test(entry));
    } else if (LoopList) {
        if (!AnyPlayable())
            return pick;
        do {
            cursor = cursor < count - 1 ? cursor + 1 : 0;
            Playlist->GetRecord(cursor, entry);
        } while (!Test(entry));
    } else {
        do {
            if (count == 0 || cursor >= count - 1)
                return pick;
            ++cursor;
            Playlist->GetRecord(cursor, entry);
        } while (!Test(entry));
    }
    pick.row = cursor;
    pick.file = entry.FileName;
    return pick;
}

void TMain::QueueNextEntry() {
    if (Queued.stream != 0 && Queued.follows != CurrentStream)
        DropQueuedEntry();
    if (CurrentStream == 0)
        return;
    const NextPick pick = PredictNextEntry();
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(CurrentStream, &info);
    const bool looping = (info.flags & BASS_SAMPLE_LOOP) != 0;
    if (pick.repeat) {
        // The end would set the loop flag and play the track again: set now, it wraps without a gap.
        DropQueuedEntry();
        if (!looping)
            BASS_ChannelFlags(CurrentStream, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP);
        return;
    }
    if (looping && !SinglePlay)
        BASS_ChannelFlags(CurrentStream, 0, BASS_SAMPLE_LOOP); // as the end would, before moving on
    if (pick.row < 0) {
        DropQueuedEntry();
        return;
    }
    if (Queued.stream != 0 && Queued.row == pick.row && Queued.file == pick.file)
        return;
    DropQueuedEntry();
    QueuedEntry queued;
    queued.follows = CurrentStream;
    queued.row = pick.row;
    queued.file = pick.file;
    queued.stream = BASS_StreamCreateFile(false, LocalPath(pick.file).constData(), 0, 0, 0);
    if (queued.stream == 0)
        return; // the end opens it again, and says so when it cannot
    queued.endSync = BASS_ChannelSetSync(queued.stream, BASS_SYNC_END, 0, &TMain::BASS_Callback, this);
    BASS_ChannelSetSync(queued.stream, BASS_SYNC_NEAREND, 0, &TMain::BASS_NearEndCallback, this);
    BASS_ChannelSetSync(queued.stream, BASS_SYNC_DEVICE, 0, &TMain::BASS_DeviceCallback, this);
    if (!BASS_ChannelSetNext(CurrentStream, queued.stream)) {
        BASS_StreamFree(queued.stream);
        return;
    }
    Queued = std::move(queued);
}

void TMain::DropQueuedEntry() {
    if (Queued.stream != 0)
        BASS_StreamFree(Queued.stream); // also takes it from behind the stream it followed
    Queued = QueuedEntry{};
}

bool TMain::AdoptQueuedEntry(QueuedEntry& queued, const QString& file) {
    // Paused, it started and was paused with what was heard (a pause at the end, a device lost).
    const uint32_t active = BASS_ChannelIsActive(queued.stream);
    if (queued.stream == 0 || queued.row != Playlist->CurrentIndex() || queued.file != file ||
        (active != BASS_ACTIVE_PLAYING && active != BASS_ACTIVE_PAUSED))
        return false;
    CurrentStream = std::exchange(queued.stream, 0);
    EndSync = queued.endSync;
    // The effects the track that ended left in the layer sound on until this stream's own take them
    // over, with their tail.
    FxHandles = {};
    UpdateFX(0);
    return true;
}
