// One copy per user: the first copy holds a lock file and listens on a local socket in the user's
// runtime directory; a later copy finds the lock taken, asks the first one to come to the front
// and ends. The lock dies with its process, so a crashed copy never blocks the next start.
#pragma once

#include <QLockFile>
#include <QObject>
#include <memory>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `name` names both the socket and the lock; `directory` is where they live (the user's
    // runtime directory when empty).
    explicit SingleInstance(const QString& name, const QString& directory = {});
    ~SingleInstance() override;

    // True when this is the first copy (it then listens for later ones). False when another copy
    // runs: it has been asked to come to the front.
    bool Claim();

signals:
    void BringToFrontRequested();

private:
    bool AskFirstCopy();

    QString socketPath_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};
