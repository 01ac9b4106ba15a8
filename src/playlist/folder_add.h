// Folders added to the playlist (dropped, or chosen with Ctrl+Shift+A): the walk through a folder
// runs on a thread of its own; the files it found are then added on the UI thread a slice at a
// time from the event loop, each as the Add command adds a chosen file, so a folder of thousands
// never freezes the window. Cancel() (Escape, the window closing) stops both at once. The walk
// thread touches nothing but its own result and the cancel flag; all else is the UI thread's.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <deque>
#include <functional>
#include <thread>

// "2" before "10": runs of digits compare by their value, the rest by letter regardless of case;
// names equal so compare exactly, for one order always.
bool NaturalLess(const QString& a, const QString& b);

// The MP3 and WAV files under `folder`, every level down, each folder's entries in natural order
// (a subfolder's files where its name falls). A folder reached again through a link is passed
// over, so link loops end. Stops early, with what it has, once `cancel` is set.
QStringList MediaFilesUnder(const QString& folder, const std::atomic<bool>& cancel);

class FolderAdd : public QObject {
    Q_OBJECT
public:
    // `begin` gets each batch's files once they are known (not called for none), `add` one file.
    FolderAdd(std::function<void(const QStringList&)> begin, std::function<void(const QString&)> add,
              QObject* parent = nullptr);
    ~FolderAdd() override;
    FolderAdd(const FolderAdd&) = delete;
    FolderAdd& operator=(const FolderAdd&) = delete;

    // Adds `items` (folders are walked, media files taken as they are) after what runs already.
    void Start(const QStringList& items);
    // Stops the walk and the adding; what was added stays.
    void Cancel();
    bool Busy() const;

    // How long one slice of adding may run before the window gets its turn; each slice adds one
    // file at least (a test sets 0 for one file a slice).
    static constexpr int kSliceMs = 20;
    void SetSliceMs(int ms) { sliceMs_ = ms; }

signals:
    void Finished(); // the last batch is in, or was cancelled

private:
    void Walk();
    void Walked(unsigned generation);
    void AddSlice();
    void JoinWalker();

    std::function<void(const QStringList&)> begin_;
    std::function<void(const QString&)> add_;
    std::deque<QStringList> waiting_; // batches not walked yet
    std::thread walker_;
    std::atomic<bool> cancel_{false};
    QStringList walkItems_; // the batch being walked: read by the walker only while it runs
    QStringList found_;     // written by the walker, read once it has finished
    QStringList files_;     // being added
    qsizetype next_ = 0;
    unsigned generation_ = 0; // counts cancels
    int sliceMs_ = kSliceMs;
    bool inSlice_ = false;
    QTimer slice_;
};
