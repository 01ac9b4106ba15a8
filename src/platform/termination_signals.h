// SIGTERM and SIGHUP (logout, shutdown, a closed terminal) brought to the UI thread: the handler
// only writes the signal's number into a pipe, and a socket notifier on the UI thread reads it.
#pragma once

#include <QObject>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Catches `signalNumbers` for the life of this object (one such object at a time), but for those
    // the program was started ignoring.
    explicit TerminationSignals(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void Received(int signalNumber);

private:
    void Drain();

    QSocketNotifier* notifier_ = nullptr;
    std::vector<int> caught_;
};
