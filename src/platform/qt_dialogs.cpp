#include "platform/dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>
#include <algorithm>

QStringList QtNameFilters(const QString& classicFilter) {
    const QStringList parts = classicFilter.split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
            patterns << p.trimmed();
        const QString list = QLatin1Char('(') + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
        // Most descriptions name their patterns already; Qt reads them from there.
        filters << (parts[i].endsWith(list) ? parts[i] : parts[i] + QLatin1Char(' ') + list);
    }
    return filters;
}

// "Sheets (*.csv)" -> "csv": the extension of a filter's first pattern, when it names one.
QString SuffixOf(const QString& qtFilter) {
    const qsizetype open = qtFilter.lastIndexOf(QLatin1Char('('));
    const qsizetype close = qtFilter.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open)
        return {};
    const QString first = qtFilter.mid(open + 1, close - open - 1).section(QLatin1Char(' '), 0, 0);
    if (!first.startsWith(QLatin1String("*.")))
        return {};
    const QString suffix = first.mid(2);
    const bool plain = !suffix.isEmpty() && std::none_of(suffix.begin(), suffix.end(), [](QChar c) {
        return c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[');
    });
    return plain ? suffix : QString();
}

void QtDialogs::ShowMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text, QMessageBox::Ok,
                    parent_);
    box.exec();
}

void QtDialogs::ShowError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text, QMessageBox::Ok);
    box.exec();
}

bool QtDialogs::AskYesNo(const QString& text) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), text,
                    QMessageBox::Yes | QMessageBox::No, parent_);
    return box.exec() == QMessageBox::Yes;
}

namespace {

// A Yes/No box that tells Escape and its close button from a click on No, which Qt's box would
// take them for.
class DismissableBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool dismissed = false;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel)) {
            dismissed = true;
            reject();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        if (!clickedButton()) // a button's answer may close the box too
            dismissed = true;
        QDialog::closeEvent(event); // not the box's own, which counts as No
    }
};

} // namespace

namespace {

// The 1-based number of the filter the dialog names, 0 for none. The dialog gives its filters back
// with runs of blanks made one ("Playlist Files  (*.m3u)" comes back with one blank).
int FilterNumber(const QStringList& filters, const QString& named) {
    for (qsizetype i = 0; i < filters.size(); ++i)
        if (filters[i].simplified() == named.simplified())
            return static_cast<int>(i) + 1;
    return 0;
}

} // namespace

std::optional<bool> QtDialogs::AskYesNoOrDismiss(const QString& text) {
    DismissableBox box(QMessageBox::Question, QApplication::applicationDisplayName(), text,
                       QMessageBox::Yes | QMessageBox::No, parent_);
    const int result = box.exec();
    if (box.dismissed)
        return std::nullopt;
    return result == QMessageBox::Yes;
}

QStringList QtDialogs::RunFileDialog(FileDialogSettings& settings,
                                     const std::function<QString(int, const QString&)>& typeChanged) {
    QFileDialog dialog(parent_);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const bool save = settings.kind == FileDialogSettings::Save;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The commands that save ask about an existing file themselves, or overwrite by design.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, save);
    dialog.setFileMode(save
                           ? QFileDialog::AnyFile
                           : (settings.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile));
    if (settings.kind == FileDialogSettings::Folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    }
    if (!settings.defaultExt.isEmpty())
        dialog.setDefaultSuffix(
            settings.defaultExt.mid(settings.defaultExt.startsWith(QLatin1Char('.')) ? 1 : 0));
    const QStringList filters = QtNameFilters(settings.filter);
    dialog.setNameFilters(filters);
    if (settings.filterIndex >= 1 && settings.filterIndex <= filters.size())
        dialog.selectNameFilter(filters[settings.filterIndex - 1]);
    if (!settings.initialDir.isEmpty())
        dialog.setDirectory(settings.initialDir);
    if (!settings.fileName.isEmpty())
        dialog.selectFile(settings.fileName);
    // A name typed without an extension takes the chosen type's (the setting's only before a choice).
    const auto takeSuffixOf = [&](const QString& filter) {
        const QString suffix = SuffixOf(filter);
        if (!suffix.isEmpty())
            dialog.setDefaultSuffix(suffix);
    };
    if (save) {
        takeSuffixOf(dialog.selectedNameFilter());
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, takeSuffixOf);
    }
    if (typeChanged) {
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
            auto* nameBox = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            const QString current = nameBox ? nameBox->text() : QString();
            const QString renamed = typeChanged(FilterNumber(filters, filter), current);
            if (nameBox && renamed != current)
                nameBox->setText(renamed);
        });
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    settings.filterIndex = FilterNumber(filters, dialog.selectedNameFilter());
    const QStringList files = dialog.selectedFiles();
    if (!files.isEmpty()) {
        settings.fileName = files.first();
        settings.initialDir = QFileInfo(files.first()).absolutePath();
    }
    return files;
}

void QtDialogs::OpenDocument(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
