// Every message box and file dialog of the program goes through this interface, so tests can
// script the answers and read what was shown.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

// The settings of one file dialog of the main window. `filter` is in the classic form
// "Description|*.a; *.b|Other|*.c"; `filterIndex` is 1-based. A Folder dialog chooses one folder
// and has no filter.
struct FileDialogSettings {
    enum Kind { Open, Save, Folder };
    Kind kind = Open;
    QString defaultExt; // with its dot, e.g. ".m3u"; empty for none
    QString filter;
    QString initialDir;
    QString fileName;
    int filterIndex = 1;
    bool multiSelect = false;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A plain message box with an OK button.
    virtual void ShowMessage(const QString& text) = 0;
    // An error box with no owner window and the system's default caption.
    virtual void ShowError(const QString& text) = 0;
    // A confirmation box with Yes and No; true for Yes.
    virtual bool AskYesNo(const QString& text) = 0;
    // The same box, which Escape or its close button may set aside without an answer: then empty.
    virtual std::optional<bool> AskYesNoOrDismiss(const QString& text) = 0;
    // Runs a file dialog. Returns the chosen paths (empty when cancelled); updates
    // `settings.filterIndex`, `fileName` and `initialDir` as the dialog left them. `typeChanged`, when
    // set, is called with the new 1-based filter index and returns the name to put in the name box.
    virtual QStringList
    RunFileDialog(FileDialogSettings& settings,
                  const std::function<QString(int, const QString&)>& typeChanged = {}) = 0;
    // The media drive form, its list starting at the volume root `start`. Returns the root chosen
    // with OK, or a null text when the form was closed any other way.
    virtual QString ChooseMediaDrive(const QString& start) = 0;
    // Opens a local file with the desktop's viewer for its type; failures are not reported.
    virtual void OpenDocument(const QString& path) = 0;
};

// The real dialogs, shown over `parent`.
class QtDialogs final : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }

    void ShowMessage(const QString& text) override;
    void ShowError(const QString& text) override;
    bool AskYesNo(const QString& text) override;
    std::optional<bool> AskYesNoOrDismiss(const QString& text) override;
    QStringList RunFileDialog(FileDialogSettings& settings,
                              const std::function<QString(int, const QString&)>& typeChanged = {}) override;
    QString ChooseMediaDrive(const QString& start) override; // with the playlist's TMediaDriveForm
    void OpenDocument(const QString& path) override;

private:
    QWidget* parent_;
};

// "Playlist Files (*.m3u)|*.m3u|Sheets|*.csv" -> {"Playlist Files (*.m3u)", "Sheets (*.csv)"}
QStringList QtNameFilters(const QString& classicFilter);
// "Sheets (*.csv)" -> "csv"; empty when the filter's first pattern names no one extension.
QString SuffixOf(const QString& qtFilter);
