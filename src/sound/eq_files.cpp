// Equaliser setup files: the ten fader positions as ten little-endian 32-bit integers, reverb
// first, 40 bytes with nothing around them.
#include "platform/write_all.h"
#include "shell/frmMain.h"
#include "shell/path_text.h"
#include "sound/uVSlider.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {
constexpr qsizetype kEqImageBytes = 40;
QByteArray EqImage(const std::array<int32_t, 11>& positions) {
    QByteArray image(kEqImageBytes, '\0');
    for (size_t i = 1; i <= 10; ++i)
        qToLittleEndian<int32_t>(positions[i], image.data() + 4 * (i - 1));
    return image;
}

void FromEqImage(const QByteArray& image, std::array<int32_t, 11>& positions) {
    for (size_t i = 1; i <= 10; ++i)
        positions[i] = qFromLittleEndian<int32_t>(image.constData() + 4 * (i - 1));
}
} // namespace

void TMain::sbSaveEqClick() {
    SaveEqlFiles.initialDir = EqDir;
    const QStringList chosen = dialogs().RunFileDialog(SaveEqlFiles);
    if (chosen.isEmpty())
        return;
    const QString path = chosen.first();
    EqDir = StoredFolderOf(path);
    const QByteArray image = EqImage(EqPositions);
    const bool existed = QFileInfo::exists(path);
    QFile file(path);
    // Read-write, so an existing longer file is written over from its start and keeps its tail.
    const bool written = file.open(QIODevice::ReadWrite | QIODevice::Unbuffered) && WriteAll(file, image);
    if (!written) {
        const QString reason = file.errorString();
        // A setup this save made but could not fill would only be an empty file with the setup's name.
        if (!existed && file.isOpen())
            file.remove();
        dialogs().ShowMessage(QStringLiteral("The equalizer setup could not be saved:\n") + path +
                              QStringLiteral("\n") + reason);
    }
}

void TMain::sbLoadEqClick() {
    OpenEqlFiles.initialDir = EqDir;
    const QStringList chosen = dialogs().RunFileDialog(OpenEqlFiles);
    if (chosen.isEmpty())
        return;
    const QString path = chosen.first();
    EqDir = StoredFolderOf(path);
    const QFileInfo info(path);
    if (!info.exists()) {
        dialogs().ShowMessage(info.fileName() + QStringLiteral(" does not exist.  Aborting."));
        return;
    }
    QFile file(path);
    const QByteArray read = file.open(QIODevice::ReadOnly) ? file.read(kEqImageBytes) : QByteArray();
    if (file.error() != QFileDevice::NoError) {
        dialogs().ShowMessage(QStringLiteral("The equalizer setup could not be read:\n") + path +
                              QStringLiteral("\n") + file.errorString());
        return;
    }
    // A short file replaces only the bytes it holds; values are kept as read and the faders clamp.
    QByteArray image = EqImage(EqPositions);
    image.replace(0, read.size(), read);
    FromEqImage(image, EqPositions);
    for (size_t i = 1; i <= 10; ++i)
        EqSliders[i]->SetPosition(EqPositions[i]);
    RemoveAllFX();
    UpdateFX(0);
}
