/*
 * Tests the Qt dialog layer. QtNameFilters turns classic "description|patterns" strings into Qt
 * name filters, and SuffixOf takes a default extension from a Qt filter. QtDialogs is then driven
 * for real. AskYesNoOrDismiss and RunFileDialog block in their own event loop, so each test first
 * schedules an answer with WhenShown. WhenShown's zero-delay timer fires inside that loop, finds
 * the visible dialog and acts on it before the call returns.
 */
#include "platform/dialogs.h"
#include "support/fixtures.h"
#include "support/qt_print.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

TEST(QtNameFiltersTest, ClassicFiltersBecomeQtFiltersWithoutRepeatedPatterns) {
    // A description that already ends with its pattern in parentheses is kept as it is. Otherwise
    // the patterns, without semicolons, are appended in parentheses: "Other (*.txt)" with *.m3u
    // gives "Other (*.txt) (*.m3u)". An empty string gives no filters.
    const std::pair<const char*, QStringList> cases[] = {
        {"Equalizer Setups (*.eql)|*.eql", {QStringLiteral("Equalizer Setups (*.eql)")}},
        {"MP3 and Wave Files|*.mp3; *.wav", {QStringLiteral("MP3 and Wave Files (*.mp3 *.wav)")}},
        {"Playlist Files  (*.m3u)|*.m3u|Spreadsheet Files (*.csv)|*.csv",
         {QStringLiteral("Playlist Files  (*.m3u)"), QStringLiteral("Spreadsheet Files (*.csv)")}},
        {"Other (*.txt)|*.m3u", {QStringLiteral("Other (*.txt) (*.m3u)")}},
        {"", {}},
    };
    for (const auto& [classic, expected] : cases)
        EXPECT_EQ(QtNameFilters(QString::fromLatin1(classic)), expected) << classic;
}

TEST(QtNameFiltersTest, TheSuffixIsTheFirstPatternsExtension) {
    // The last parenthesised group supplies the suffix, so "Other (*.txt) (*.m3u)" gives m3u. The
    // patterns * and *.* have no extension and give an empty suffix, as does a filter with no
    // group.
    const std::pair<const char*, const char*> cases[] = {
        {"Spreadsheet Files (*.csv)", "csv"},
        {"Playlist Files  (*.m3u)", "m3u"},
        {"MP3 and Wave Files (*.mp3 *.wav)", "mp3"},
        {"Other (*.txt) (*.m3u)", "m3u"},
        {"All (*)", ""},
        {"Any (*.*)", ""},
        {"No patterns", ""},
    };
    for (const auto& [filter, suffix] : cases)
        EXPECT_EQ(SuffixOf(QString::fromLatin1(filter)), QString::fromLatin1(suffix)) << filter;
}

// Runs `act` on the shown widget of type T once the dialog's own loop runs.
template <class T> void WhenShown(std::function<void(T&)> act) {
    // The zero delay makes the timer fire only once the dialog's loop is spinning, so the widget
    // exists by then. If no visible T is found, the test records a failure.
    QTimer::singleShot(0, [act] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) {
                act(*t);
                return;
            }
        ADD_FAILURE() << "no dialog shown";
    });
}

// Only Yes and No are shown; Escape and the close button are no answer, which the caller tells.
TEST(QtDialogsTest, AQuestionSetAsideByEscapeOrItsCloseButtonHasNoAnswer) {
    // expected holds the answer AskYesNoOrDismiss must return; std::nullopt stands for no answer.
    const struct {
        const char* what;
        std::function<void(QMessageBox&)> act;
        std::optional<bool> expected;
    } cases[] = {
        {"Yes", [](QMessageBox& b) { b.button(QMessageBox::Yes)->click(); }, true},
        {"No", [](QMessageBox& b) { b.button(QMessageBox::No)->click(); }, false},
        {"Escape", [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Escape); }, std::nullopt},
        {"close button", [](QMessageBox& b) { b.close(); }, std::nullopt},
    };
    QtDialogs real;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The button texts are gathered with their & mnemonics removed and then sorted, so the box
        // must offer exactly Yes and No, in any order.
        QStringList buttons;
        WhenShown<QMessageBox>([&](QMessageBox& box) {
            for (QAbstractButton* b : box.buttons())
                buttons << b->text().remove(QLatin1Char('&'));
            c.act(box);
        });
        EXPECT_EQ(real.AskYesNoOrDismiss(QStringLiteral("Save?")), c.expected);
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{QStringLiteral("No"), QStringLiteral("Yes")}));
    }
}

// A name typed without an extension takes the type chosen in the dialog, whatever the default.
TEST(QtDialogsTest, TheChosenTypeGivesATypedNameItsExtension) {
    fixtures::TempDir dir;
    const QString folder = QString::fromStdString(dir.dir());
    // startType is the filter index the dialog opens on: 1 for m3u, 2 for csv. keyDowns is how
    // many Down presses the type box gets, and type is the filterIndex expected afterwards.
    const struct {
        int startType;
        int keyDowns; // in the type box
        const char* typed;
        const char* saved;
        int type;
    } cases[] = {
        {1, 1, "commas3", "commas3.csv", 2},
        {1, 0, "plain", "plain.m3u", 1},
        {2, 0, "sheet", "sheet.csv", 2},
        {1, 1, "kept.m3u", "kept.m3u", 2},
    };
    QtDialogs real;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        FileDialogSettings settings{
            FileDialogSettings::Save,
            QStringLiteral(".m3u"),
            QStringLiteral("Playlist Files  (*.m3u)|*.m3u|Spreadsheet Files (*.csv)|*.csv"),
            folder,
            QString(),
            c.startType,
            false};
        WhenShown<QFileDialog>([&](QFileDialog& dialog) {
            auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // Without these children nothing could be typed, so the dialog is rejected and
            // RunFileDialog returns instead of waiting.
            if (!types || !name) {
                ADD_FAILURE() << "the dialog's type or name box is gone";
                dialog.reject();
                return;
            }
            for (int i = 0; i < c.keyDowns; ++i)
                QTest::keyClick(types, Qt::Key_Down);
            name->setText(QString::fromLatin1(c.typed));
            QTest::keyClick(name, Qt::Key_Return);
        });
        const QStringList chosen = real.RunFileDialog(settings);
        EXPECT_EQ(chosen, QStringList{QDir(folder).filePath(QString::fromLatin1(c.saved))});
        // RunFileDialog writes the chosen type back into settings.filterIndex, which is why
        // settings is not const.
        EXPECT_EQ(settings.filterIndex, c.type);
    }
}

} // namespace
