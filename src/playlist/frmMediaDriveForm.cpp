// The media drive form, the main window's question that shows it, and the real dialogs' way of
// running it.
#include "playlist/frmMediaDriveForm.h"

#include "platform/dialogs.h"
#include "shell/frmMain.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStorageInfo>
#include <QWindow>

TMediaDriveForm::TMediaDriveForm(QWidget* owner, const QString& start, const QStringList& roots)
    : QDialog(owner), Label1(new QLabel(this)), DriveComboBox1(new QComboBox(this)),
      btnOK(new QPushButton(this)) {
    setWindowTitle(QStringLiteral("Specify Media Drive Letter"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11); // 8 points on the 96-dpi screens the layout was drawn for
    setFont(font);
    setFixedSize(kOuterWidth, kOuterHeight); // until the frame is known (showEvent)

    Label1->setText(QStringLiteral("Please choose the drive that contains  your MP3 files:"));
    Label1->move(41, 24);
    Label1->adjustSize();

    DriveComboBox1->addItems(roots);
    DriveComboBox1->setCurrentIndex(static_cast<int>(std::max<qsizetype>(0, roots.indexOf(start))));
    DriveComboBox1->setGeometry(105, 56, 145, DriveComboBox1->sizeHint().height());

    btnOK->setText(QStringLiteral("OK"));
    btnOK->setGeometry(137, 128, 75, 25);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
}

QStringList TMediaDriveForm::VolumeRoots() {
    QStringList roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady() && !roots.contains(volume.rootPath()))
            roots << volume.rootPath();
    return roots;
}

void TMediaDriveForm::btnOKClick() {
    if (DriveComboBox1->currentIndex() >= 0)
        chosen_ = DriveComboBox1->currentText();
    accept();
}

void TMediaDriveForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The size is the outer one, title bar and borders included, where the window system says.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    setFixedSize(kOuterWidth - frame.left() - frame.right(), kOuterHeight - frame.top() - frame.bottom());
    if (QWidget* owner = parentWidget()) {
        const QPoint centre = owner->window()->frameGeometry().center();
        move(centre.x() - kOuterWidth / 2, centre.y() - kOuterHeight / 2);
    }
}

QString QtDialogs::ChooseMediaDrive(const QString& start) {
    TMediaDriveForm form(parent_, start);
    return form.exec() == QDialog::Accepted ? form.Chosen() : QString();
}

QString TMain::AskMediaDrive() {
    const QString chosen = dialogs().ChooseMediaDrive(QStorageInfo(QDir::currentPath()).rootPath());
    if (!chosen.isNull())
        MediaDriveLetter = chosen;
    return MediaDriveLetter;
}
