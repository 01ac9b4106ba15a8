// The small modal form that asks which mounted volume holds the music, for playlist paths written
// without a drive. UI thread only.
#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;

class TMediaDriveForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int kOuterWidth = 347;
    static constexpr int kOuterHeight = 240;

    // Lists the mounted volumes, starting at the one whose root is `start`.
    TMediaDriveForm(QWidget* owner, const QString& start) : TMediaDriveForm(owner, start, VolumeRoots()) {}
    // Lists `roots`: one reading of the volumes, which may change under a caller reading twice.
    TMediaDriveForm(QWidget* owner, const QString& start, const QStringList& roots);

    // The root chosen with OK; null until then.
    const QString& Chosen() const { return chosen_; }

    QLabel* Label1;
    QComboBox* DriveComboBox1;
    QPushButton* btnOK;

    void btnOKClick();

    // The roots of the mounted volumes that are valid and ready, each once.
    static QStringList VolumeRoots();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString chosen_;
};
