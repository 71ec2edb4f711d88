#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::qt {

// Work done on a thread of its own while the program starts, in two parts:
// one that needs nothing of Qt's application object, begun at once, and one
// that needs the object, begun as soon as it is made. Whatever the window
// then asks of the same locks waits only for what the thread has not done.
class WarmUp {
public:
    WarmUp(std::function<void()> beforeApplication, std::function<void()> withApplication);
    // Without an application object the second part never runs.
    ~WarmUp();
    WarmUp(const WarmUp&) = delete;
    WarmUp& operator=(const WarmUp&) = delete;

    // Begins the second part, and waits for the thread's end on destruction:
    // made after the application object, so that the thread never outlives
    // it.
    class WhileApplicationLives {
    public:
        explicit WhileApplicationLives(WarmUp& warmUp);
        ~WhileApplicationLives();
        // Waits for the thread's end now: what it did is then done before
        // anything the caller does next.
        void finish();
        WhileApplicationLives(const WhileApplicationLives&) = delete;
        WhileApplicationLives& operator=(const WhileApplicationLives&) = delete;

    private:
        WarmUp& m_warmUp;
    };

private:
    void run(const std::function<void()>& beforeApplication);
    void release(bool applicationUp);
    void join();

    std::function<void()> m_withApplication;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    bool m_applicationUp = false;
    std::thread m_thread;
};

} // namespace platform::qt
