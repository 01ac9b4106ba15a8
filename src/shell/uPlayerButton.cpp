/*
 * Puts a picture button on the main window and passes its image's press, release and click to the
 * owner as the button's index. A press moves the image one pixel right of FLeft and a release puts
 * it back. Only x changes, so the top set here stays.
 */
#include "shell/uPlayerButton.h"

#include "platform/image_control.h"
#include "shell/frmMain.h"

TPlayerButton::TPlayerButton(int32_t Left, int32_t Top, int32_t Size, int32_t Index, const QString& ResName,
                             const QString& Hint, bool /*ParentShowHint: hints follow the window's switch*/,
                             TMain* Owner)
    : FLeft(Left), FIndex(Index), FResName(ResName), FImage(new ImageControl(Owner)), owner_(Owner) {
    FImage->setToolTip(Hint);
    FImage->setGeometry(Left, Top, Size, Size);
    FImage->setArt(FResName);
    FImage->show();
    // These calls are connected with FImage as their context, so they end when the destructor
    // deletes FImage.
    QObject::connect(FImage, &ImageControl::mouseDown, FImage, [this] { ImageMouseDown(); });
    QObject::connect(FImage, &ImageControl::mouseUp, FImage, [this] { ImageMouseUp(); });
    QObject::connect(FImage, &ImageControl::clicked, FImage, [this] { ImageClick(); });
}

TPlayerButton::~TPlayerButton() {
    delete FImage;
}

void TPlayerButton::ImageMouseDown() {
    FImage->move(FLeft + 1, FImage->y());
    owner_->ButtonDown(FIndex);
}

void TPlayerButton::ImageMouseUp() {
    FImage->move(FLeft, FImage->y());
    owner_->ButtonUp(FIndex);
}

void TPlayerButton::ImageClick() {
    owner_->ButtonClick(FIndex);
}
