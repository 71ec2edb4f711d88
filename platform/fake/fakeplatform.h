#pragma once

// Test doubles for every service the logic steers, and a scope that installs
// them for the life of a test.

#include "platform/graphicscontext.h"
#include "platform/services.h"
#include "platform/view.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::fake {

class RecordingLog : public LogSink {
public:
    void write(std::string_view message) override { lines.emplace_back(message); }
    // The rest of each line that starts with prefix, in order.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& line : lines) {
            if (line.rfind(prefix, 0) == 0) {
                out.push_back(line.substr(prefix.size()));
            }
        }
        return out;
    }
    std::vector<std::string> lines;
};

// Gives the scripted values in turn, then repeats the last one (0 if none).
class ScriptedRandom : public RandomSource {
public:
    ScriptedRandom() = default;
    explicit ScriptedRandom(std::vector<std::uint32_t> values) : values(std::move(values)) {}
    std::uint32_t next() override;
    std::vector<std::uint32_t> values;
    std::size_t drawn = 0;
};

class FakeTimerService;

class FakeTimer : public Timer {
public:
    FakeTimer(FakeTimerService& service, double interval, std::function<void(Timer&)> action,
              double due)
        : m_service(service), m_interval(interval), m_action(std::move(action)), m_due(due) {}
    bool isValid() const override { return m_valid; }
    void fire() override;
    void invalidate() override { m_valid = false; }
    double interval() const { return m_interval; }
    double due() const { return m_due; }

private:
    friend class FakeTimerService;
    FakeTimerService& m_service;
    double m_interval;
    std::function<void(Timer&)> m_action;
    double m_due;
    bool m_valid = true;
};

// A virtual clock: nothing waits; advance() runs every tick that falls due.
class FakeTimerService : public TimerService {
public:
    std::shared_ptr<Timer> scheduleRepeating(double intervalSeconds,
                                             std::function<void(Timer&)> action) override;
    // Moves the clock forward, running due ticks in time order.
    void advance(double seconds);
    double now() const { return m_now; }
    // Timers started and still valid.
    std::size_t activeCount() const;
    std::size_t createdCount() const { return m_timers.size(); }
    // When set, new timers report themselves invalid from the start.
    bool startInvalid = false;

private:
    double m_now = 0;
    std::vector<std::weak_ptr<FakeTimer>> m_timers;
};

class FakePointer : public Pointer {
public:
    void hide() override {
        hidden = true;
        ++hides;
    }
    void unhide() override {
        hidden = false;
        ++unhides;
    }
    bool isHidden() const override { return hidden; }
    bool hidden = false;
    int hides = 0;
    int unhides = 0;
};

class FakeScreenSaver : public ScreenSaver {
public:
    void inhibit() override { inhibited = true; }
    void release() override { inhibited = false; }
    bool isInhibited() const override { return inhibited; }
    bool inhibited = false;
};

struct ChooserAnswer {
    int result = FolderChooser::kCancel;
    std::vector<std::string> paths;
};

// Answers each panel that is opened with the next scripted answer; once the
// script is used up, panels are cancelled.
class FakeChooserFactory : public FolderChooserFactory {
public:
    struct Panel {
        std::string title;
        bool canChooseDirectories = false;
        bool allowsMultipleSelection = false;
        bool ran = false;
    };
    std::unique_ptr<FolderChooser> openPanel() override;
    std::deque<ChooserAnswer> answers;
    std::vector<Panel> panels; // every panel opened, as it was set up
};

class FakeAudioBackend;

// One output: records what it was told. Its track ends only when the test
// says so (finish()) or, for a failing path, when the backend's pending
// notices are delivered.
class FakeAudioOutput : public AudioOutput {
public:
    FakeAudioOutput(FakeAudioBackend& backend, AudioOutputListener& listener);
    ~FakeAudioOutput() override;
    bool load(const std::string& path) override;
    void play() override;
    void halt() override;
    bool isPlaying() const override { return m_playing; }

    const std::string& loaded() const { return m_loaded; }
    // The loaded track plays to its end: queues the notice.
    void finish();

private:
    friend class FakeAudioBackend;
    FakeAudioBackend& m_backend;
    AudioOutputListener& m_listener;
    std::string m_loaded;
    bool m_loadFailed = false;
    bool m_playing = false;
    std::uint64_t m_generation = 0;
};

class FakeAudioBackend : public AudioBackend {
public:
    std::unique_ptr<AudioOutput> createOutput(AudioOutputListener& listener) override;

    // Paths whose load fails (as a missing, empty or non-MP3 file would).
    std::vector<std::string> failing;
    // Every play() of a track, in order, as (output number, path).
    std::vector<std::pair<int, std::string>> plays;
    // The live outputs.
    std::vector<FakeAudioOutput*> outputs;
    int created = 0;

    // The output that plays now, if any.
    FakeAudioOutput* playing() const;
    // Delivers queued end notices, as the main loop would, until none is left.
    // Returns how many were delivered.
    int deliverPending();
    std::size_t pendingCount() const { return m_pending.size(); }

private:
    friend class FakeAudioOutput;
    struct Notice {
        FakeAudioOutput* output;
        std::uint64_t generation;
    };
    void post(FakeAudioOutput* output);
    void forget(FakeAudioOutput* output);
    std::deque<Notice> m_pending;
};

// An in-memory tree. Listings are in insertion order (a test that cares adds
// entries in the order it wants); types go by the lower-cased suffix: .jpg,
// .jpeg, .png, .gif are images, .mp3 is MPEG audio, anything else unknown.
class FakeFileSystem : public FileSystem {
public:
    // Adds a file, and every folder above it.
    void addFile(const std::string& path);
    void addFolder(const std::string& path);
    void remove(const std::string& path);

    FolderListing listFolder(const std::string& path) override;
    bool fileExists(const std::string& path, bool* isFolder) override;
    std::string typeOfFile(const std::string& path) override;
    bool typeConformsTo(const std::string& type, std::string_view identifier) override;

    std::vector<std::string> listed; // every listFolder() call, in order

private:
    struct Node {
        bool folder = false;
        std::vector<std::string> children;
        std::uint64_t inode = 0;
    };
    std::map<std::string, Node> m_nodes;
    std::uint64_t m_nextInode = 1;
};

class FakeImageData : public ImageData {
public:
    FakeImageData(int w, int h) : m_w(w), m_h(h) {}
    int pixelsWide() const override { return m_w; }
    int pixelsHigh() const override { return m_h; }
    Size size() const override { return {double(m_w), double(m_h)}; }

private:
    int m_w, m_h;
};

// Images by path: a path in sizes loads with that pixel size, any other path
// is unreadable.
class FakeImageLoader : public ImageLoader {
public:
    Image load(const std::string& path) override;
    void prefetch(const std::string& path, Size drawSize) override {
        prefetched.push_back(path);
        (void)drawSize;
    }
    // Ready unless the path has preparations left to go; a call that finds
    // it not ready keeps whenReady for finishPreparing().
    bool prepare(const std::string& path, Size drawSize, std::function<void()> whenReady) override;
    // As prepare(), after running whileAwaiting (when set) as the event loop
    // would run events during the wait.
    bool awaitReady(const std::string& path, Size drawSize) override;
    std::function<void()> whileAwaiting;
    std::vector<std::string> awaited;
    // As the loader's worker and the main loop would: every preparation asked
    // for is over (each such path needs one fewer), and the kept callbacks
    // run in order. Returns how many calls were answered.
    int finishPreparing();
    std::map<std::string, std::pair<int, int>> sizes;
    std::vector<std::string> loads;
    std::vector<std::string> prefetched;
    // How many preparations a path needs before prepare() reports it ready;
    // a path not here is ready. More than one: a file that keeps changing.
    std::map<std::string, int> preparations;
    std::vector<std::string> prepared; // every prepare() call's path, in order

private:
    std::vector<std::pair<std::string, std::function<void()>>> m_waiting;
};

// Records every drawing call as a line of text, for tests to compare.
class RecordingGraphicsContext : public GraphicsContext {
public:
    void eraseRect(const Rect& rect) override;
    void fillRect(const Rect& rect) override;
    void setFillColor(Color color) override;
    void saveGraphicsState() override { ops.push_back("save"); }
    void restoreGraphicsState() override { ops.push_back("restore"); }
    void setImageInterpolation(ImageInterpolation interpolation) override;
    void drawImage(const Image& image, const Rect& destination, const Rect& source,
                   CompositingOperation operation, double fraction) override;
    void drawText(const std::string& text, const Rect& rect, Color foreground,
                  Color background) override;

    std::vector<std::string> ops;
    std::vector<Rect> imageDestinations;
    std::vector<std::string> texts;
};

std::string describe(const Rect& rect);

// A host that keeps the view's state in memory; display() draws into a
// RecordingGraphicsContext that the test can read.
class FakeViewHost : public ViewHost {
public:
    explicit FakeViewHost(View& view, Rect bounds = {0, 0, 960, 540});
    ~FakeViewHost() override;
    void setHidden(bool hidden) override { m_hidden = hidden; }
    bool isHidden() const override { return m_hidden; }
    void display() override;
    Rect bounds() const override { return m_fullScreen ? screen : windowBounds; }
    Rect fullScreenBounds() const override { return screen; }
    bool enterFullScreenMode() override {
        m_fullScreen = true;
        ++fullScreenEntries;
        return true;
    }
    void exitFullScreenMode() override { m_fullScreen = false; }
    bool isInFullScreenMode() const override { return m_fullScreen; }
    bool makeFirstResponder() override {
        ++firstResponderRequests;
        return view.acceptsFirstResponder() && view.becomeFirstResponder();
    }

    View& view;
    Rect windowBounds;
    Rect screen{0, 0, 1920, 1080};
    int displays = 0;
    int fullScreenEntries = 0;
    int firstResponderRequests = 0;
    RecordingGraphicsContext lastDraw; // the drawing of the latest display()

private:
    bool m_hidden = false;
    bool m_fullScreen = false;
};

// Owns one of each double and installs them as the process's services for
// its lifetime; the previous services come back when it goes.
class FakePlatform {
public:
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    // Replaces the in-memory file system (tests of the walk use the real one).
    void useFileSystem(FileSystem* files);

    RecordingLog log;
    ScriptedRandom random;
    FakeTimerService timers;
    FakePointer pointer;
    FakeScreenSaver screenSaver;
    FakeChooserFactory choosers;
    FakeAudioBackend audio;
    FakeImageLoader images;
    FakeFileSystem files;

private:
    Services m_previous;
};

} // namespace platform::fake
