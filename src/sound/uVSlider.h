// A vertical fader: a frame holding a scale picture and a knob picture on the main window. The
// knob's top maps to a position from 0 (lowest) to 100 (highest); a drag reports every move to the
// main window. UI thread only.
#pragma once

#include <cstdint>

class BevelBox;
class ImageControl;
class TMain;

class TVertSlider {
public:
    TVertSlider(int32_t X, int32_t Y, int32_t Index, bool CentreMark, TMain* Owner);
    virtual ~TVertSlider();
    TVertSlider(const TVertSlider&) = delete;
    TVertSlider& operator=(const TVertSlider&) = delete;

    int32_t GetPosition() const;
    void SetPosition(int32_t P);

    void KnobMouseDown(int Y);
    void KnobMouseMove(int Y);
    void KnobMouseUp();

    int32_t Index;
    bool Dragging = false;
    int32_t GrabY = 0;
    int32_t MinTop = 1;
    int32_t MaxTop = 171;
    BevelBox* sbxFrame;
    ImageControl* imgScale;
    ImageControl* imgKnob;

private:
    TMain* owner_;
};
