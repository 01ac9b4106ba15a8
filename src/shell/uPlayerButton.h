// A picture button: an image on the main window that hands its presses, releases and clicks to
// the window as its number. Pressed, it stands one pixel to the right.
#pragma once

#include <QString>
#include <cstdint>

class ImageControl;
class TMain;

class TPlayerButton {
public:
    TPlayerButton(int32_t Left, int32_t Top, int32_t Size, int32_t Index, const QString& ResName,
                  const QString& Hint, bool ParentShowHint, TMain* Owner);
    virtual ~TPlayerButton();
    TPlayerButton(const TPlayerButton&) = delete;
    TPlayerButton& operator=(const TPlayerButton&) = delete;

    int32_t FLeft;
    int32_t FIndex;
    QString FResName;
    ImageControl* FImage;

    void ImageMouseDown();
    void ImageMouseUp();
    void ImageClick();

private:
    TMain* owner_;
};

// Hint texts of buttons 1 to 31 ([0] unused).
extern const char* const ButtonHints[32];
