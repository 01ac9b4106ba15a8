#include "platform/dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>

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
    if (typeChanged) {
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
            auto* nameBox = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            const QString current = nameBox ? nameBox->text() : QString();
            const QString renamed = typeChanged(static_cast<int>(filters.indexOf(filter)) + 1, current);
            if (nameBox && renamed != current)
                nameBox->setText(renamed);
        });
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    settings.filterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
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
