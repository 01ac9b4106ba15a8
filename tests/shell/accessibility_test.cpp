// What a screen reader gets from the window's controls, through Qt's accessible interfaces: the
// actions and values run what a click or a drag runs, states follow the switches, the playlist reads
// as a table. (Names, roles and keys as a screen reader sees them: tests/e2e/accessibility_test.sh.)
#include "displays/uMeter.h"
#include "platform/accessibility.h"
#include "shell/uPlayerButton.h"
#include "sound/uVSlider.h"
#include "support/playback_fixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>

namespace {

class AccessibilityTest : public PlaybackTest {
protected:
    // Uses EXPECT rather than ASSERT because gtest's fatal assertions can only sit in functions
    // that return void. A missing interface is therefore recorded as a failure and nullptr goes
    // back to the caller.
    static QAccessibleInterface* iface(QWidget* control) {
        QAccessibleInterface* found = QAccessible::queryAccessibleInterface(control);
        EXPECT_NE(found, nullptr);
        return found;
    }
    // Indexes window->Buttons directly by the button's number, so the numbers in these tests are
    // the window's own. The shortcut test walks them from 1 to kButtonCount.
    QAccessibleInterface* button(int n) { return iface(window->Buttons[static_cast<size_t>(n)]->FImage); }

    // Runs an action as a screen reader does, and lets the window take it up.
    static void act(QAccessibleInterface* control, const QString& action) {
        // The ASSERTs below end only this helper, not the calling test. The caller's later checks
        // still run and fail on their own.
        QAccessibleActionInterface* actions = control->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_TRUE(actions->actionNames().contains(action));
        actions->doAction(action);
        // Whatever the action left queued is run here, so a check made right after act returns
        // sees the action's effect.
        QCoreApplication::processEvents();
    }
    static void press(QAccessibleInterface* control) {
        act(control, QAccessibleActionInterface::pressAction());
    }
};

// Each case builds a fresh three-entry playlist, optionally runs before, presses the button
// through its accessible Press action, and compares a text rendering of the resulting state with
// expected.
TEST_F(AccessibilityTest, PressRunsWhatAClickRuns) {
    struct Case {
        int button;
        std::function<void(TMain&)> before; // brings the window where the press means something
        std::function<std::string(TMain&)> seen;
        std::string expected;
    };
    // Folds both flags into one string. A stopped window gives "stopped", and one paused mid-play
    // gives "playing paused", so a single comparison checks both.
    const auto state = [](TMain& w) {
        return std::string(w.Playing ? "playing" : "stopped") + (w.Paused ? " paused" : "");
    };
    const auto cursor = [](TMain& w) { return std::to_string(w.Playlist->CurrentIndex()); };
    // For example, button 17 on a stopped list must give "playing", but after sbPlayClick has
    // already started play it must give "playing paused". Button 15 must move the cursor to 1 and
    // leave tmrAutoRepeat inactive.
    const Case cases[] = {
        {17, {}, state, "playing"},
        {17, [](TMain& w) { w.sbPlayClick(); }, state, "playing paused"},
        {18, [](TMain& w) { w.sbPlayClick(); }, state, "stopped"},
        {25, [](TMain& w) { w.sbPlayClick(); }, [this](TMain&) { return playingTitle().toStdString(); },
         "T2"},
        {26, {}, [this](TMain&) { return playingTitle().toStdString(); }, "T3"},
        {21, {}, [](TMain& w) { return std::string(w.LoopList ? "loop list" : "no loop"); }, "loop list"},
        {22, {}, [](TMain& w) { return std::string(w.EffectsOn ? "effects" : "none"); }, "effects"},
        // A repeating button moves once for a press and does not go on repeating.
        {15,
         {},
         [&cursor](TMain& w) { return cursor(w) + (w.tmrAutoRepeat.isActive() ? " repeating" : ""); },
         "1"},
        {16, {}, cursor, "2"},
        {6,
         {},
         [this](TMain&) {
             // The filter of the last file dialog recorded. When no dialog was opened this is an
             // empty string, which cannot match the expected filter.
             return dialogs.fileDialogs.empty() ? "" : dialogs.fileDialogs.back().filter.toStdString();
         },
         "MP3 and Wave Files|*.mp3; *.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // A new window per case, so no case inherits play state, cursor or loop settings from the
        // one before.
        TMain& w = startPlaylist(3);
        if (c.before)
            c.before(w);
        press(button(c.button));
        // seen reads the window only after the press and its queued events, because press runs
        // processEvents.
        EXPECT_EQ(c.seen(w), c.expected);
    }
}

// AT-SPI readers split a binding into "mnemonic;sequence;shortcut" and read the shortcut in GTK's
// form: each button's is the key a user presses for it, never a media key.
TEST_F(AccessibilityTest, EveryButtonsActionCarriesItsKeyAsTheShortcut) {
    // Indexed by button number. Entry 0 only keeps shortcuts[n] lined up with button(n) and is
    // never read. An empty entry, as for button 1, means no key, so the expected binding is just
    // ";;".
    const char* const shortcuts[] = {
        "",
        "<Control>n",
        "<Control>o",
        "F12",
        "h",
        "F1",
        "<Control>a",
        "<Control>c",
        "<Control>x",
        "<Control>v",
        "<Control>Up",
        "<Control>Down",
        "<Control>p",
        "<Control>Home",
        "Up",
        "Down",
        "<Control>End",
        "space",
        "s",
        "r",
        "u",
        "l",
        "e",
        "<Shift>p",
        "p",
        "n",
        "<Shift>n",
        "d",
        "m",
        "f",
        "<Control>l",
        "<Control>e",
    };
    // One entry is enough here; the bindings are not expected to depend on the playlist.
    startPlaylist(1);
    for (int n = 1; n <= TMain::kButtonCount; ++n) {
        SCOPED_TRACE(n);
        QAccessibleActionInterface* actions = button(n)->actionInterface();
        ASSERT_NE(actions, nullptr);
        // Joining the three parts with ';' gives the "mnemonic;sequence;shortcut" form. Button 2,
        // for example, must yield ";;<Control>n", with the first two parts empty.
        const QStringList binding = actions->keyBindingsForAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(binding.join(QLatin1Char(';')), QStringLiteral(";;") + QLatin1String(shortcuts[n]));
    }
    // Sliders carry keys too: the volume knob's Increase action must be bound to Up, again with
    // empty first and second parts.
    QAccessibleInterface* volume = iface(window->imgVolSlider);
    EXPECT_EQ(volume->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::increaseAction()),
              QStringList({QString(), QString(), QStringLiteral("Up")}));
}

// Traces the Qt-to-GTK conversion case by case. Modifiers become angle-bracketed prefixes in their
// given order, a letter is lowercased ("Ctrl+Shift+A" gives "<Control><Shift>a"), and named keys
// take GTK names ("PgDown" gives "Page_Down"). An empty input joins to "" rather than ";;".
TEST(AtSpiKeyBindingTest, QtKeysInGtksForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"Ctrl+N", ";;<Control>n"},
        {"Shift+P", ";;<Shift>p"},
        {"Space", ";;space"},
        {"Ins", ";;Insert"},
        {"Ctrl+Shift+A", ";;<Control><Shift>a"},
        {"Return", ";;Return"},
        {"PgDown", ";;Page_Down"},
        {"F1", ";;F1"},
        {"Ctrl+Up", ";;<Control>Up"},
        {"", ""},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(AtSpiKeyBinding(QLatin1String(key)).join(QLatin1Char(';')), QLatin1String(expected)) << key;
}

// Each switch is flipped with the window's own command, never through accessibility. Its checked
// state must follow the flip and return on the second one, so the state is read from the window
// each time it is asked.
TEST_F(AccessibilityTest, SwitchesAreCheckBoxesCheckedWhileTheirLampIsLit) {
    TMain& w = startPlaylist(2);
    struct Case {
        int button;
        std::function<void()> toggle; // the window's own command, not the accessible action
    };
    const Case cases[] = {{4, [&w] { w.sbHintsOnClick(); }},  {19, [&w] { w.sbLoopTrackClick(); }},
                          {20, [&w] { w.sbRandomClick(); }},  {21, [&w] { w.sbLoopListClick(); }},
                          {22, [&w] { w.sbRampSetClick(); }}, {28, [&w] { w.sbMeterClick(); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        QAccessibleInterface* b = button(c.button);
        EXPECT_EQ(b->role(), QAccessible::CheckBox);
        const bool before = b->state().checked;
        c.toggle();
        EXPECT_NE(b->state().checked, before);
        c.toggle();
        EXPECT_EQ(b->state().checked, before);
    }
    // The loop modes exclude each other, and each check box says so.
    w.sbLoopListClick();
    w.sbRandomClick();
    EXPECT_FALSE(button(21)->state().checked);
    EXPECT_TRUE(button(20)->state().checked);
    // These are expected to be plain buttons. Button 17 is among them although the press test
    // shows it switching between playing and paused.
    for (int n : {17, 18, 23, 27, 29})
        EXPECT_EQ(button(n)->role(), QAccessible::Button) << n;
}

// On an empty playlist, buttons 7, 10, 11 and 13 to 16 must be disabled while 12 stays enabled.
// One appended track enables them all. Starting play disables 12, and stopping enables it again.
TEST_F(AccessibilityTest, ButtonsThatWouldDoNothingAreDisabled) {
    TMain& w = start();
    quiet();
    for (int n : {7, 10, 11, 13, 14, 15, 16})
        EXPECT_TRUE(button(n)->state().disabled) << n << " on an empty playlist";
    EXPECT_FALSE(button(12)->state().disabled);
    list().Append(track(1));
    for (int n : {7, 10, 11, 13, 14, 15, 16})
        EXPECT_FALSE(button(n)->state().disabled) << n;
    w.sbPlayClick();
    EXPECT_TRUE(button(12)->state().disabled) << "play once while a track plays";
    // A disabled button must not also be reported as checked.
    EXPECT_TRUE(button(12)->state().checked == false);
    w.sbStopClick();
    EXPECT_FALSE(button(12)->state().disabled);
}

// Each case sets a slider through its value interface. It then checks the number the window
// stores, the value read back and where the knob widget now stands. The volume and balance places
// agree with 2.5 pixels per unit from the left end: 30 gives x 75, balance -50 gives x 0 and 20
// gives x 175.
TEST_F(AccessibilityTest, ValuesMoveTheKnobsAsADragWould) {
    struct Case {
        const char* name;
        std::function<QWidget*(TMain&)> knob;
        double set;
        int value; // what the window keeps, in the settings file's units
        std::function<int(TMain&)> kept;
        std::function<QPoint(TMain&)> place; // where the knob stands afterwards
        QPoint expectedPlace;
    };
    const auto volume = [](TMain& w) -> QWidget* { return w.imgVolSlider; };
    const auto balance = [](TMain& w) -> QWidget* { return w.imgBalSlider; };
    // Builds a getter for the knob of EqSliders[i]. pos below turns any knob getter into one for
    // its position, so each case can name its knob once.
    const auto fader = [](int i) {
        return [i](TMain& w) -> QWidget* { return w.EqSliders[static_cast<size_t>(i)]->imgKnob; };
    };
    const auto pos = [](const std::function<QWidget*(TMain&)>& knob) {
        return [knob](TMain& w) { return knob(w)->pos(); };
    };
    const Case cases[] = {
        {"Volume", volume, 30, 30, [](TMain& w) { return w.Volume; }, pos(volume), {75, 22}},
        {"Volume", volume, 150, 100, [](TMain& w) { return w.Volume; }, pos(volume), {250, 22}},
        {"Volume", volume, 12.6, 13, [](TMain& w) { return w.Volume; }, pos(volume), {32, 22}},
        {"Balance", balance, -50, -50, [](TMain& w) { return w.Balance; }, pos(balance), {0, 73}},
        {"Balance", balance, 20, 20, [](TMain& w) { return w.Balance; }, pos(balance), {175, 73}},
        {"Equaliser 250 Hz",
         fader(4),
         80,
         80,
         [](TMain& w) { return w.EqPositions[4]; },
         pos(fader(4)),
         {9, 35}},
        {"Reverb", fader(1), -7, 0, [](TMain& w) { return w.EqPositions[1]; }, pos(fader(1)), {9, 171}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.set));
        TMain& w = startPlaylist(1);
        // Volume starts at 50, a value none of the cases sets, so a volume case that changed
        // nothing would fail.
        w.SetVolumeKnob(50);
        QAccessibleInterface* knob = iface(c.knob(w));
        EXPECT_EQ(knob->role(), QAccessible::Slider);
        // The case names are also the sliders' accessible names: fader 4 must read "Equaliser 250
        // Hz" and fader 1 "Reverb".
        EXPECT_EQ(knob->text(QAccessible::Name), QString::fromLatin1(c.name));
        knob->valueInterface()->setCurrentValue(c.set);
        EXPECT_EQ(c.kept(w), c.value);
        // The value read back must equal the stored one, so rounding and clamping are reported to
        // the reader too, not only applied.
        EXPECT_EQ(knob->valueInterface()->currentValue().toInt(), c.value);
        EXPECT_EQ(c.place(w), c.expectedPlace);
    }
}

TEST_F(AccessibilityTest, VolumeAndBalanceSetTheLevelsAsTheKnobsDo) {
    TMain& w = startPlaylist(1);
    iface(w.imgVolSlider)->valueInterface()->setCurrentValue(80);
    iface(w.imgBalSlider)->valueInterface()->setCurrentValue(-25);
    // Volume 80 with balance -25 must leave the left level at the full 80 and the right at 40.
    EXPECT_EQ(w.LeftLevel, 80);
    EXPECT_EQ(w.RightLevel, 40);
    // The steps of a screen reader's increase and decrease.
    QAccessibleInterface* volume = iface(w.imgVolSlider);
    // Increase and Decrease move the volume by one step each: from 80 one increase gives 81, then
    // two decreases give 79.
    act(volume, QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(w.Volume, 81);
    act(volume, QAccessibleActionInterface::decreaseAction());
    act(volume, QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(w.Volume, 79);
    EXPECT_EQ(volume->valueInterface()->minimumStepSize().toInt(), 1);
    EXPECT_EQ(iface(w.imgBalSlider)->valueInterface()->minimumValue().toInt(), -50);
}

// Builds five entries: three from startPlaylist (T1 to T3), one whose file is missing and one made
// by track(5, "Skip"). Row 1 is selected.
TEST_F(AccessibilityTest, ThePlaylistIsATableOfEntries) {
    TMain& w = startPlaylist(3);
    TDBRec gone;
    gone.Title = QStringLiteral("Gone");
    gone.FileName = path("gone.wav");
    list().Append(gone);
    list().Append(track(5, QStringLiteral("Skip")));
    list().SelectRow(1);
    QAccessibleInterface* grid = iface(&this->grid());
    QAccessibleTableInterface* table = grid->tableInterface();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(grid->role(), QAccessible::Table);
    EXPECT_EQ(grid->text(QAccessible::Name), QStringLiteral("Playlist"));
    // The five entries make five rows, each of three columns.
    EXPECT_EQ(table->rowCount(), 5);
    ASSERT_EQ(table->columnCount(), 3);
    EXPECT_EQ(table->columnDescription(1), QStringLiteral("Title"));
    QStringList headers;
    // Each column must have exactly one header cell. The cell in row 3 must return the same header
    // object as the cell in row 0, so one header is shared by the whole column.
    for (int c = 0; c < table->columnCount(); ++c) {
        const QList<QAccessibleInterface*> header =
            table->cellAt(0, c)->tableCellInterface()->columnHeaderCells();
        ASSERT_EQ(header.size(), 1);
        EXPECT_EQ(header.first()->role(), QAccessible::ColumnHeader);
        EXPECT_EQ(header.first(), table->cellAt(3, c)->tableCellInterface()->columnHeaderCells().value(0))
            << "one header per column";
        headers << header.first()->text(QAccessible::Name);
    }
    EXPECT_EQ(headers, QStringList({QStringLiteral("Number"), QStringLiteral("Title"),
                                    QStringLiteral("Length in seconds")}));
    // 15 is 5 rows times 3 columns, so the header cells are not counted among the grid's children.
    EXPECT_EQ(grid->childCount(), 15);

    QStringList rows;
    // Each row is rendered as its three cell names plus the title cell's Description, joined by
    // '|'. A playable entry's description is empty, hence the trailing '|' on rows 1 to 3.
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c)
            cells << table->cellAt(r, c)->text(QAccessible::Name);
        cells << table->cellAt(r, 1)->text(QAccessible::Description);
        rows << cells.join(QLatin1Char('|'));
    }
    EXPECT_EQ(rows,
              QStringList({QStringLiteral("1|T1|0|"), QStringLiteral("2|T2|0|"), QStringLiteral("3|T3|0|"),
                           QStringLiteral("4|Gone|0|File missing or wrong extension"),
                           QStringLiteral("5|T5|0|Skipped")}));
    EXPECT_EQ(table->selectedRows(), QList<int>{1}) << "the cursor";
    EXPECT_TRUE(table->cellAt(1, 0)->state().selected);
    // Children are counted row by row: row 2, column 1 is 2 × 3 + 1 = 7. child(7) must return the
    // very pointer cellAt gave, so cells keep one interface each and compare by identity.
    EXPECT_EQ(grid->indexOfChild(table->cellAt(2, 1)), 7);
    EXPECT_EQ(grid->child(7), table->cellAt(2, 1)) << "one interface per cell";

    // Selecting a row moves the cursor; the row's Press plays it, as a double click would.
    EXPECT_TRUE(table->selectRow(2));
    EXPECT_EQ(list().CurrentIndex(), 2);
    // Pressing the title cell of row 0 must both play T1 and move the cursor there.
    press(table->cellAt(0, 1));
    EXPECT_EQ(playingTitle(), QStringLiteral("T1"));
    EXPECT_EQ(list().CurrentIndex(), 0);
    // Stopping first means the Playing checks below come from the refusals, not from T1 still
    // playing.
    w.sbStopClick();
    press(table->cellAt(3, 1));
    EXPECT_FALSE(w.Playing) << "a missing file does not play";
    EXPECT_TRUE(dialogs.shown.empty()) << "as on a double click: no message";
    press(table->cellAt(4, 1));
    EXPECT_FALSE(w.Playing) << "a skipped entry is refused";
    // Exactly one dialog: the skipped entry's refusal shows a message, while the missing file
    // showed none.
    ASSERT_EQ(dialogs.shown.size(), 1u);

    list().Clear();
    EXPECT_EQ(table->rowCount(), 0) << "the blank row of an empty list is no entry";
    EXPECT_TRUE(table->selectedRows().isEmpty());
}

TEST_F(AccessibilityTest, PanelsDisplaysAndLampsSayWhatTheyShow) {
    TMain& w = startPlaylist(2);
    const auto name = [](QWidget* control) { return iface(control)->text(QAccessible::Name); };
    // The countdown panel is blank before play, so its name comes from its hint.
    EXPECT_EQ(name(w.pnlTimeLeft), QStringLiteral("Play countdown")) << "blank: called by its hint";
    EXPECT_EQ(name(w.imgPlay), QStringLiteral("Play: off"));
    w.sbPlayClick();
    // One tick of the one-second timer after play starts fills the countdown. Its accessible name
    // must then be exactly the panel's text.
    w.tmr1SecTimer();
    EXPECT_EQ(name(w.pnlTimeLeft), w.pnlTimeLeft->text());
    EXPECT_TRUE(name(w.pnlTimeLeft).startsWith(QStringLiteral("0:00:0")));
    EXPECT_EQ(name(w.pnlClock), w.pnlClock->text());
    EXPECT_EQ(name(w.imgPlay), QStringLiteral("Play: on"));
    w.sbPlayClick();
    // A second sbPlayClick pauses, and the lamp's name reports both its blinking and the pause.
    EXPECT_EQ(name(w.imgPlay), QStringLiteral("Play: blinking, paused"));
    QAccessibleInterface* meter = iface(w.MeterLeft->imgMeter);
    EXPECT_EQ(meter->role(), QAccessible::ProgressBar);
    // At full volume, ten rounds of play(10) followed by the 10 ms timer must leave the left meter
    // showing a level above zero. Its Value text must equal the meter's Shown().
    w.SetVolumeKnob(100);
    w.sbPlayClick();
    for (int i = 0; i < 10; ++i) {
        play(10);
        w.tmr10MillisecTimer();
    }
    EXPECT_GT(meter->text(QAccessible::Value).toInt(), 0);
    EXPECT_EQ(meter->text(QAccessible::Value).toInt(), w.MeterLeft->Shown());
    // A level is shown, not set: a value interface would bring Increase and Decrease that do nothing.
    EXPECT_EQ(meter->valueInterface(), nullptr);
    QAccessibleActionInterface* meterActions = meter->actionInterface();
    // Either there is no action interface at all or it offers no actions.
    EXPECT_TRUE(meterActions == nullptr || meterActions->actionNames().isEmpty());
    w.sbStopClick();

    EXPECT_EQ(iface(w.imgWindow)->role(), QAccessible::Graphic);
    QStringList modes;
    // Each sbSADispSelectClick advances the display mode. Three rounds read the name and the first
    // line of the description, expected in the order spectrum 3.7 kHz, spectrum 15 kHz, envelope.
    for (int i = 0; i < 3; ++i) {
        const QString description = iface(w.imgWindow)->text(QAccessible::Description);
        modes << name(w.imgWindow) + QStringLiteral(": ") + description.section(QLatin1Char('\n'), 0, 0);
        w.sbSADispSelectClick();
    }
    EXPECT_EQ(modes, QStringList({QStringLiteral("Spectrum analyser, 3.7 kHz: Spectrum Analyzer:"),
                                  QStringLiteral("Spectrum analyser, 15 kHz: Spectrum Analyzer:"),
                                  QStringLiteral("Envelope: Envelope of the whole track:")}));
    EXPECT_EQ(name(w.img20KHz), QStringLiteral("Spectrum analyser 15 kHz: off"));

    // A single file's name scrolls through its panel; its name stands still.
    w.CurrentFile = wav(QStringLiteral("once.wav"));
    w.PlayOnceRequested = true;
    w.sbPlayClick();
    for (int i = 0; i < 40; ++i)
        w.tmr50millisecTimer();
    EXPECT_NE(w.pnlScriptname->text().trimmed(), QStringLiteral("once.wav")) << "scrolled";
    EXPECT_EQ(name(w.pnlScriptname), QStringLiteral("once.wav"));
    EXPECT_EQ(name(w.imgPlayOnce), QStringLiteral("Play once: on"));
}

} // namespace
