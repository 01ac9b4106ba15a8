// A needle meter: a face picture with a needle whose angle follows the mean of the last 35 levels
// it was given (0 to 100). UI thread only.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <array>
#include <cstdint>

class ImageControl;
class QWidget;

class TMeter {
public:
    static constexpr int kHistory = 35;

    TMeter(int32_t X, int32_t Y, QWidget* Owner);
    virtual ~TMeter();
    TMeter(const TMeter&) = delete;
    TMeter& operator=(const TMeter&) = delete;

    // Pushes Level into History and returns the mean of the last 35 levels.
    int32_t Average(int32_t Level);
    // Clamps Level to 0..100, averages it and moves the needle; the picture is drawn when it is
    // next painted, and only when the needle lands on other pixels.
    void SetLevel(int32_t Level);
    // Draws face and needle anew, as for a screen of another resolution.
    void Redraw();

    std::array<int32_t, kHistory> History{}; // newest at [0]
    ImageControl* imgMeter;
    QPixmap FaceBitmap;

    // The averaged level the needle shows now; -1 before the first level.
    int32_t Shown() const { return shown_; }
    // Drawn at level 0 with nothing but zeros to average: more zeros change nothing.
    bool AtRest() const;

private:
    void Draw(const QRect& changed);

    int32_t shown_ = -1;
    QPoint base_{-1, -1}, tip_{-1, -1}; // the needle as drawn, or left to draw
};
