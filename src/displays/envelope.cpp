// The envelope of the whole current file: a silent second decode in 20 ms steps, drawn left up and
// right down. The scan lets the window handle events between steps, so a newer scan, a stop or
// closing the window can arrive in the middle: each of those makes the running scan give way.
#include "platform/art.h"
#include "platform/image_control.h"
#include "playlist/text_lines.h"
#include "shell/frmMain.h"

#include <QCoreApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
const QColor kNavy(0, 0, 0x80);
const QColor kLime(0, 0xFF, 0);
} // namespace

void TMain::StartEnvelopeScan() {
    ScanEnvelope();
}

void TMain::ScanEnvelope() {
    if (CurrentFile.isEmpty())
        return;
    const uint64_t generation = ++scanGeneration_;
    ++scansRunning_;
    struct Done {
        int& running;
        ~Done() { --running; }
    } done{scansRunning_};
    const QString file = CurrentFile;
    const HSTREAM s = BASS_StreamCreateFile(false, LocalPath(file).constData(), 0, 0, BASS_STREAM_DECODE);
    if (s == 0)
        return;
    // Asked at every step: an MP3 without a usable length tag starts with an estimated length that
    // becomes exact once its frames are counted, long before the scan reaches the end.
    auto steps = [s] {
        const QWORD bytes = BASS_ChannelGetLength(s, BASS_POS_BYTE);
        if (bytes == 0 || bytes == ~QWORD{0})
            return size_t{0};
        const float seconds = static_cast<float>(BASS_ChannelBytes2Seconds(s, bytes - 1));
        return static_cast<size_t>(std::max<int64_t>(0, static_cast<int64_t>(seconds / 0.02f)));
    };
    // The scan's own arrays: a scan that gives way never touches the envelope of another.
    std::vector<uint32_t> left;
    std::vector<uint32_t> right;
    left.reserve(steps());
    right.reserve(left.capacity());
    for (size_t k = 0; k < steps(); ++k) {
        QCoreApplication::processEvents();
        if (generation != scanGeneration_ || closing_) {
            BASS_StreamFree(s);
            return;
        }
        const uint32_t lv = BASS_ChannelGetLevel(s);
        left.push_back(lv & 0xFFFF);
        right.push_back(lv >> 16);
    }
    BASS_StreamFree(s);
    if (CurrentFile != file)
        return;

    EnvelopeLeft = std::move(left);
    EnvelopeRight = std::move(right);
    DrawEnvelopePicture();
    EnvelopeReady = true;
}

// Each of the picture's columns of device pixels shows the one step that falls on it, as a stretch
// without blending: on a screen scaled 2x the envelope shows twice the steps a plain one does.
void TMain::DrawEnvelopePicture() {
    const int height = imgWindow->height();
    const qreal ratio = imgWindow->pixelRatio();
    QPixmap picture = BlankPicture(imgWindow->size(), ratio);
    picture.fill(kNavy);
    const size_t steps = std::min(EnvelopeLeft.size(), EnvelopeRight.size());
    if (steps > 0) {
        QPainter p(&picture);
        p.scale(1.0 / ratio, 1.0); // x in device columns, y in the window's rows
        p.setPen(kLime);
        const int columns = picture.width();
        const int mid = height / 2 - 2;
        for (int x = 0; x < columns; ++x) {
            const auto j =
                static_cast<size_t>((static_cast<double>(x) + 0.5) * static_cast<double>(steps) / columns);
            const int hL = static_cast<int>(std::nearbyint(EnvelopeLeft[j] / 32768.0 * height * 0.89)) / 2;
            const int hR = static_cast<int>(std::nearbyint(EnvelopeRight[j] / 32768.0 * height * 0.89)) / 2;
            if (hL > 0)
                p.drawLine(x, mid - 1, x, mid - hL);
            if (hR > 0)
                p.drawLine(x, mid + 1, x, mid + hR);
        }
    }
    *EnvelopeBitmap = picture;
}

void TMain::DrawProgressBar() {
    if (!EnvelopeMode || !EnvelopeReady || CurrentLengthBytes <= 0)
        return;
    const QWORD pos = BASS_ChannelGetPosition(CurrentStream, BASS_POS_BYTE);
    if (pos == ~QWORD{0})
        return;
    const auto x = static_cast<int32_t>(static_cast<double>(imgWindow->width()) * static_cast<double>(pos) /
                                        static_cast<double>(CurrentLengthBytes));
    if (x == LastProgressX)
        return;
    LastProgressX = x;
    // The whole picture: the envelope may be newer than the one shown.
    imgWindow->paintLater(
        [this](QPainter& p) {
            if (!EnvelopeBitmap) // drawn after shut-down began: nothing to show
                return;
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawPixmap(0, 0, *EnvelopeBitmap);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.setPen(Qt::white);
            // From height - 9 up to 3, the end point left out.
            p.drawLine(LastProgressX, imgWindow->height() - 9, LastProgressX, 4);
        },
        imgWindow->rect());
}

void TMain::imgWindowMouseDown(int X) {
    if (!EnvelopeMode || !EnvelopeReady)
        return;
    const float f = static_cast<float>(X) * 100.0f / static_cast<float>(imgWindow->width());
    const QWORD len = BASS_ChannelGetLength(CurrentStream, BASS_POS_BYTE) - 1;
    const auto pos = static_cast<QWORD>(static_cast<double>(len) * f / 100.0);
    BASS_ChannelSetPosition(CurrentStream, pos, BASS_POS_BYTE);
    CurrentLengthSecs =
        BASS_ChannelBytes2Seconds(CurrentStream, static_cast<QWORD>(CurrentLengthBytes) - pos);
}
