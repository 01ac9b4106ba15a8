// The reverb and equaliser chain on the current stream. The faders that drive it are not on the
// window yet, so for now no chain is ever attached.
#include "shell/frmMain.h"

void TMain::UpdateFX(int32_t) {}

void TMain::RemoveAllFX() {}
