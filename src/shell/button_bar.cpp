// The 31 buttons of the main window and the dispatch of their numbers to the commands.
#include "shell/frmMain.h"
#include "shell/uPlayerButton.h"

// The hints are indexed by button number, and the unused slot 0 lets the numbers 1 to 31 index the
// table directly. DescribeControls takes a hint's first line as the button's accessible name.
const char* const ButtonHints[32] = {
    "",
    "New playlist",
    "Open playlist",
    "Save playlist",
    "Turn hover hints on and off",
    "Open help file",
    "Open MP3 and WAV files",
    "Copy track",
    "Cut track",
    "Paste track",
    "Move file up",
    "Move file down",
    "Open and play single .mp3",
    "Cursor to top",
    "Cursor up",
    "Cursor down",
    "Cursor to end",
    "Play/Pause",
    "Stop",
    "Loop current track",
    "Shuffle play",
    "Loop playlist",
    "Turn equalizer and reverb on and off",
    "Play first track",
    "Play previous track",
    "Play next track",
    "Play last track",
    "Select Spectrum Analyzer range or Envelope display",
    "Connect VU Meters to line or output points",
    "Set graphic equalizer to flat response",
    "Load equalizer setup",
    "Save equalizer setup",
};

namespace {

// The image resource name and the position passed to TPlayerButton.
struct ButtonPlace {
    const char* resource;
    int left, top, size;
};

// The index matches ButtonHints. Buttons 27 to 29 run different commands but share the "EQFLAT"
// resource, and 27 to 31 are the only buttons of size 16.
const ButtonPlace kButtons[32] = {
    {"", 0, 0, 0},
    {"NEWSCRIPT", 28, 11, 24},
    {"LOADSCRIPT", 59, 11, 24},
    {"SAVESCRIPT", 90, 11, 24},
    {"HINT", 153, 11, 24},
    {"HELP", 212, 11, 24},
    {"LOADMP3", 31, 194, 24},
    {"COPY", 64, 194, 24},
    {"CUT", 96, 194, 24},
    {"PASTE", 128, 194, 24},
    {"FILEUP", 161, 194, 24},
    {"FILEDOWN", 194, 194, 24},
    {"SINGLEPLAY", 226, 194, 24},
    {"CURSORTOTOP", 258, 194, 24},
    {"CURSORUP", 291, 194, 24},
    {"CURSORDOWN", 323, 194, 24},
    {"CURSORTOEND", 356, 194, 24},
    {"PLAY", 489, 147, 24},
    {"STOP", 537, 147, 24},
    {"LOOPFILE", 585, 147, 24},
    {"SHUFFLE", 633, 147, 24},
    {"LOOPLIST", 681, 147, 24},
    {"RAMP", 727, 147, 24},
    {"PLAYFIRST", 537, 179, 24},
    {"PLAYPREVIOUS", 584, 179, 24},
    {"PLAYNEXT", 632, 179, 24},
    {"PLAYLAST", 681, 179, 24},
    {"EQFLAT", 390, 122, 16},
    {"EQFLAT", 609, 96, 16},
    {"EQFLAT", 771, 437, 16},
    {"EQLOAD", 771, 499, 16},
    {"EQSAVE", 771, 523, 16},
};

} // namespace

void TMain::CreateButtons() {
    // Slot 0 of Buttons is never filled, because the loop starts at 1.
    for (int n = 1; n <= kButtonCount; ++n) {
        const ButtonPlace& b = kButtons[n];
        Buttons[n] =
            std::make_unique<TPlayerButton>(b.left, b.top, b.size, n, QString::fromLatin1(b.resource),
                                            QString::fromLatin1(ButtonHints[n]), true, this);
    }
}

void TMain::ButtonClick(int32_t Index) {
    // Buttons 10, 11, 14 and 15 have no case here. They act on press and release through
    // ButtonDown and ButtonUp, so the accessible press calls those two in turn instead.
    switch (Index) {
    case 1:
        sbNewPlaylistClick();
        break;
    case 2:
        sbOpenPlaylistClick();
        break;
    case 3:
        sbSavePlaylistClick();
        break;
    case 4:
        sbHintsOnClick();
        break;
    case 5:
        OpenHelp();
        break;
    case 6:
        sbOpenFilesClick();
        break;
    case 7:
        sbCopyTrackClick();
        break;
    case 8:
        sbCutTrackClick();
        break;
    case 9:
        sbPasteTrackClick();
        break;
    case 12:
        sbPlayOnceClick();
        break;
    case 13:
        sbToTopClick();
        break;
    case 16:
        sbToBottomClick();
        break;
    case 17:
        sbPlayClick();
        break;
    case 18:
        sbStopClick();
        break;
    case 19:
        sbLoopTrackClick();
        break;
    case 20:
        sbRandomClick();
        break;
    case 21:
        sbLoopListClick();
        break;
    case 22:
        sbRampSetClick();
        break;
    case 23:
        sbFirstTrackClick();
        break;
    case 24:
        sbPreviousTrackClick();
        break;
    case 25:
        sbNextTrackClick();
        break;
    case 26:
        sbLastTrackClick();
        break;
    case 27:
        sbSADispSelectClick();
        break;
    case 28:
        sbMeterClick();
        break;
    case 29:
        sbSetFlatClick();
        break;
    case 30:
        sbLoadEqClick();
        break;
    case 31:
        sbSaveEqClick();
        break;
    // Numbers with no command, including 0, do nothing.
    default:
        break;
    }
}

void TMain::ButtonDown(int32_t Index) {
    // Only the four press-and-hold buttons respond here. Each press should be followed by ButtonUp
    // for the same number, whose cases mirror these.
    switch (Index) {
    case 10:
        sbFileUpMouseDown();
        break;
    case 11:
        sbFileDownMouseDown();
        break;
    case 14:
        sbMoveUpMouseDown();
        break;
    case 15:
        sbMoveDownMouseDown();
        break;
    default:
        break;
    }
}

void TMain::ButtonUp(int32_t Index) {
    switch (Index) {
    case 10:
        sbFileUpMouseUp();
        break;
    case 11:
        sbFileDownMouseUp();
        break;
    case 14:
        sbMoveUpMouseUp();
        break;
    case 15:
        sbMoveDownMouseUp();
        break;
    // Any other number is ignored, as in ButtonDown.
    default:
        break;
    }
}
