// How the window's pixels reach the X server. Through shared memory Qt waits for the server to let go
// of each frame, a round trip per repaint that costs both processes several times the drawing on a
// display that repaints every frame; the player's repaints are small, so plain requests on the socket
// are the cheaper way. A user's own setting of the variable stands.
#pragma once

#include <QByteArray>
#include <QtGlobal>

inline void PreferPlainImageTransfer() {
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", QByteArrayLiteral("1"));
}
