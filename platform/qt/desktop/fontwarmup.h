#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::qt {

// Reads the font configuration on a thread of its own while Qt connects to
// the display, and then, once the application object is up, fills Qt's font
// database and looks up the application font's fallbacks: the first text the
// window measures would otherwise pay for all of it before the window is up
// (some sixty configuration files and a cache a folder, then a list of every
// installed font). Each step takes Qt's or fontconfig's own lock, so the
// window only ever waits for what the thread has not finished.
class FontWarmUp {
public:
    FontWarmUp();
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

    // Waits for the thread's end on destruction: made after the application
    // object, so that the thread never outlives it.
    class WhileApplicationLives {
    public:
        explicit WhileApplicationLives(FontWarmUp& warmUp);
        ~WhileApplicationLives();
        WhileApplicationLives(const WhileApplicationLives&) = delete;
        WhileApplicationLives& operator=(const WhileApplicationLives&) = delete;

    private:
        FontWarmUp& m_warmUp;
    };

private:
    void run();
    void release(bool applicationUp);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    bool m_applicationUp = false;
    std::thread m_thread;
};

} // namespace platform::qt
