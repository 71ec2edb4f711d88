#pragma once

// The application's show and music on the real platform layer, driven from a
// test: the real controller, ImagePain in a real ViewWidget, mp3Player on the
// real audio back end, the real file system and image loader. Only the folder
// choosers are scripted, and the slide timer may run on a virtual clock so
// that a long show passes in moments through the real rendering.

#include "platform/fake/fakeplatform.h"

#include <QImage>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class AppDelegate;
class ImagePain;
class QWidget;

namespace platform::qt {
class RealServices;
class ViewWidget;
} // namespace platform::qt

namespace corpus {

// Milliseconds on a monotonic clock shared by the log and the meters.
double nowMs();

struct LogLine {
    double ms = 0;
    std::string text;
};

// The log lines with the time each was written. A long show keeps only the
// counts, so that the log itself does not grow the process.
class TimedLog : public platform::LogSink {
public:
    explicit TimedLog(bool keepLines) : m_keep(keepLines) {}
    void write(std::string_view message) override;

    const std::vector<LogLine>& lines() const { return m_lines; }
    // The kept lines that start with prefix, the prefix cut off.
    std::vector<LogLine> starting(std::string_view prefix) const;
    long drawn() const { return m_drawn; }             // "drawRect path:"
    long trackStarts() const { return m_trackStarts; } // "set1stMusic path=", "stop path="
    const std::string& lastDrawn() const { return m_lastDrawn; }
    // While muted nothing is recorded: the test's own redraws for a look.
    void setMuted(bool muted) { m_muted = muted; }

private:
    bool m_keep;
    bool m_muted = false;
    std::vector<LogLine> m_lines;
    long m_drawn = 0;
    long m_trackStarts = 0;
    std::string m_lastDrawn;
};

// A heartbeat on the main thread's event loop: the longest time between two
// beats is the longest the loop was kept from running.
class StallMeter {
public:
    StallMeter();
    // Work of the test's own (a look at the pixels, a walk that is measured
    // apart) is not counted.
    void hold();
    void release();
    // What the main thread is doing, for the report of the longest stall.
    void setPhase(std::string phase) { m_phase = std::move(phase); }
    double longestMs() const { return m_longest; }
    const std::string& longestPhase() const { return m_longestPhase; }

private:
    void beat();

    QTimer m_beat;
    double m_last = 0;
    bool m_held = false;
    double m_longest = 0;
    std::string m_phase = "start";
    std::string m_longestPhase;
};

enum class Look { Black, Picture };
// Black when every pixel is black.
Look lookOf(const QImage& image);
const char* describe(Look look);

class ShowRig {
public:
    enum class Clock { Virtual, Real };

    explicit ShowRig(Clock clock, bool keepLog = true);
    ~ShowRig();
    ShowRig(const ShowRig&) = delete;
    ShowRig& operator=(const ShowRig&) = delete;

    // Chooses the folders as the user would (an empty list chooses none),
    // turns both shuffles off and presses Play All; returns how long the
    // press held the main thread, walks included, in ms.
    double playAll(const std::vector<std::string>& pictureFolders,
                   const std::vector<std::string>& musicFolders);

    // One slide interval on the virtual clock, with the redraw it brings; ms.
    // As a second of real time would, it first lets the image loader finish
    // preparing the next slide (not counted in the time).
    double tick();
    // Runs what the event loop holds now (audio notices, deferred deletes); ms.
    double pump();
    // Pumps, waiting for events in between, until done() or timeoutMs.
    bool pumpUntil(const std::function<bool()>& done, int timeoutMs);
    // A click on the view (pause or resume, each with a redraw); ms.
    double click();

    bool showRunning() const;
    // The position in the playlist; past its end once the last track is over.
    int musicIndex() const;
    // What the view shows now, painted afresh for the look only.
    QImage shot();

    // The longest pump while each track was the current one, by musicIndex().
    const std::map<int, double>& longestPumpByTrack() const { return m_pumpByTrack; }

    TimedLog& log() { return m_log; }
    StallMeter& stalls() { return *m_stalls; }
    platform::fake::FakeTimerService& clock() { return m_virtualClock; }
    ImagePain& view() { return *m_view; }
    platform::qt::ViewWidget& widget() { return *m_widget; }
    QWidget& window() { return *m_window; }
    AppDelegate& delegate() { return *m_delegate; }

private:
    std::unique_ptr<platform::qt::RealServices> m_real;
    TimedLog m_log;
    platform::fake::FakeTimerService m_virtualClock;
    platform::fake::FakeChooserFactory m_choosers;
    platform::Services m_previous;
    std::unique_ptr<StallMeter> m_stalls;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<ImagePain> m_view;
    platform::qt::ViewWidget* m_widget = nullptr; // owned by m_window
    std::unique_ptr<AppDelegate> m_delegate;
    std::map<int, double> m_pumpByTrack;
};

// Runs this thread's file access as another user (fsuid and fsgid) when the
// process runs as root, which then meets permissions like anyone else; does
// nothing for any other user. Other threads are not affected.
class FileAccessAs {
public:
    explicit FileAccessAs(unsigned uid);
    ~FileAccessAs();
    FileAccessAs(const FileAccessAs&) = delete;
    FileAccessAs& operator=(const FileAccessAs&) = delete;
    bool active() const;
    // Runs fn with the previous rights (to change the tree as its owner).
    void asBefore(const std::function<void()>& fn);

private:
    bool m_root;
    unsigned m_uid;
    unsigned m_previousUid = 0;
    unsigned m_previousGid = 0;
};

// VmRSS of this process, in kB.
long residentKb();
// Under AddressSanitizer, whose quarantine of freed blocks makes the resident
// size grow by design: the heap in use, in kB. -1 in other builds.
long heapInUseKb();

} // namespace corpus
