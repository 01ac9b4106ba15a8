// The envelope of the whole file. Its scan comes with the display window's drawing.
#include "shell/frmMain.h"

void TMain::StartEnvelopeScan() {}
