// One copy per user: the first copy holds a lock on a file in a folder only the user can write and
// listens on a local socket beside it; a later copy finds the lock taken, asks the first one to come
// to the front and ends. The kernel drops the lock when its holder dies, so nothing a crash (or
// anyone) leaves in the folder can block the next start. The first copy answers each request once
// it has taken it; a copy that is shutting down stops listening, and a later copy that gets no
// answer waits for the lock instead. UI thread only.
#pragma once

#include <QObject>
#include <QString>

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

    // True when this copy should run: it is the first (it then listens for later ones), or no first
    // copy can be reached safely. False when another copy runs and has taken the request to come
    // forward. While the lock's holder neither answers nor ends, this keeps asking for a few seconds.
    bool Claim();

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
    void Answer(int peer);
    void CloseServer();
    bool AskFirstCopy(int waitMs);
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
};
