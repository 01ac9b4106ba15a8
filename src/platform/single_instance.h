// One copy per user: the first copy holds a lock on a file in a folder only the user can write and
// listens on a local socket beside it; a later copy finds the lock taken, asks the first one to come
// to the front and ends. The kernel drops the lock when its holder dies, so nothing a crash (or
// anyone) leaves in the folder can block the next start. The first copy answers each request once
// it has taken it; a copy that is shutting down stops listening, and a later copy that gets no
// answer waits for the lock instead. A later copy may hand over a file to open with its request;
// the first copy answers whether it took it. UI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QSocketNotifier;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // How long a later copy keeps asking a lock holder that neither answers nor ends.
    static constexpr int kPatienceMs = 10000;

    // `name` names both the socket and the lock; `directory` is where they live (RuntimeFolder()
    // when empty). A folder that is not the user's own is never used.
    explicit SingleInstance(const QString& name, const QString& directory = {}, int patienceMs = kPatienceMs);
    ~SingleInstance() override;

    // The longest file name a later copy hands over, in bytes of UTF-8.
    static constexpr int kMaxPathBytes = 4096;

    enum class Claimed {
        Run,     // this copy is the first (it then listens for later ones), or no first copy can
                 // be reached safely: it runs
        Handed,  // another copy runs and has taken the request (and the file)
        Refused, // another copy runs and could not take the file: Refusal() says why
    };
    // Whether this copy should run. With `openPath` (absolute), the first copy is asked to open that
    // file as its own command line would, and to come forward. While the lock's holder neither
    // answers nor ends, this keeps asking for a few seconds.
    Claimed ClaimOpening(const QString& openPath);
    // True when this copy should run; false when the first copy has taken the request to come forward.
    bool Claim() { return ClaimOpening({}) == Claimed::Run; }
    // Why the first copy did not take the file, after Claimed::Refused.
    QString Refusal() const { return refusal_; }

    // The first copy's answer to a file handed over with a request: empty when it has taken it,
    // else why not (one line). Without a handler, files are refused.
    using OpenHandler = std::function<QString(const QString& path, const QString& token)>;
    void SetOpenHandler(OpenHandler handler) { openHandler_ = std::move(handler); }

    // This copy is shutting down: later copies are no longer answered, so they wait for the lock.
    void StopListening();

    // The socket this copy listens on; empty when it does not.
    QString ListeningPath() const;

    // A folder for the lock and socket: $XDG_RUNTIME_DIR when it is the user's own, else a folder
    // of the user's own (made 0700) under the temporary folder, else under the cache folder; empty
    // when none is safe. With `name`, a folder too long to hold a socket of that name is passed over.
    static QString RuntimeFolder(const QString& name = {});
    // True when `path` is a real folder (not a link) owned by this user that no one else can write.
    static bool IsPrivateFolder(const QString& path);

    // The token with which the desktop launched this copy, to pass on to the first one: Wayland's
    // XDG_ACTIVATION_TOKEN, else X11's DESKTOP_STARTUP_ID; empty when there is none fit to pass.
    static QString LaunchToken();

signals:
    // `token`: the later copy's launch token (empty when it had none), for the window to come
    // forward with: without one a Wayland compositor may leave it where it is.
    void BringToFrontRequested(const QString& token);

private:
    bool Listen();
    void Accept();
    // The answer to a whole request line; empty for none (the asking copy then tries the lock).
    QByteArray Answer(const QByteArray& request);
    void CloseServer();
    // True when the first copy answered; the answer is then in answer_.
    bool AskFirstCopy(int waitMs, const QString& openPath);
    QString SocketName(int spare) const;

    QString directory_;
    QString name_;
    int lockFd_ = -1;
    // The socket later copies ask on (plain POSIX: Qt's own local sockets cost their library's
    // loading at every start), and where it is.
    int serverFd_ = -1;
    QSocketNotifier* serverNotifier_ = nullptr;
    QString listeningPath_;
    int patienceMs_;
    bool stopped_ = false;
    OpenHandler openHandler_;
    QString refusal_;
};
