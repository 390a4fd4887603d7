// The signals that stand for the end of the user's session on Linux (SIGTERM, SIGINT,
// SIGHUP): the program ends on them as it does when its window closes, without a
// question. Their handler only writes the signal's number to a pipe (whichever thread it
// interrupts); the GUI thread reads the pipe and does the rest.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

class gsessionEndSignals : public QObject {
public:
    // Takes the signals from now on (one object at a time); received runs in the calling
    // (GUI) thread for each one, with its number. Without a pipe (the system refused one)
    // the signals keep their former handling. The destructor puts that handling back.
    explicit gsessionEndSignals(std::function<void(int signal)> received, QObject* parent = nullptr);
    ~gsessionEndSignals() override;
    gsessionEndSignals(const gsessionEndSignals&) = delete;
    gsessionEndSignals& operator=(const gsessionEndSignals&) = delete;

    bool watching() const { return m_readFd >= 0; }

private:
    void readSignals();

    std::function<void(int)> m_received;
    int m_readFd = -1;
    int m_writeFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
