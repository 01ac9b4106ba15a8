// Play, pause, stop and the choice of track.
#include "shell/frmMain.h"

void TMain::PlaySelectedFromGrid() {}
