#pragma once

// TERM and INT quit as the Quit command does.

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform::qt {

// Turns TERM and INT into a call on the main thread, so that a session
// ending, `kill`, or Ctrl+C in a terminal quits as the Quit command does:
// the music stops and the settings are written, rather than the process
// vanishing mid-track. The handler only writes a byte to a pipe, the one
// thing a signal handler may safely do here. One at a time per process;
// the signals' old handling comes back when it goes.
class QuitSignals : public QObject {
public:
    explicit QuitSignals(std::function<void()> onSignal);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    void drain();

    std::function<void()> m_onSignal;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace platform::qt
