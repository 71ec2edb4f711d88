#include "platform/nullservices.h"

namespace platform {

namespace {

class NullLog : public LogSink {
public:
    void write(std::string_view /*message*/) override {}
};

// Always 0: with nothing to draw from, a shuffle is the same every time.
class NullRandom : public RandomSource {
public:
    std::uint32_t next() override { return 0; }
};

// Nothing exists: every folder lists as unreadable, no file has a type.
class NullFileSystem : public FileSystem {
public:
    FolderListing listFolder(const std::string& /*path*/) override { return {}; }
    bool fileExists(const std::string& /*path*/, bool* isFolder) override {
        if (isFolder) {
            *isFolder = false;
        }
        return false;
    }
    std::string typeOfFile(const std::string& /*path*/) override { return {}; }
    bool typeConformsTo(const std::string& /*type*/, std::string_view /*identifier*/) override {
        return false;
    }
};

// A timer with no clock behind it: it runs its action only when fired.
class NullTimer : public Timer {
public:
    explicit NullTimer(std::function<void(Timer&)> action) : m_action(std::move(action)) {}
    bool isValid() const override { return m_valid; }
    void fire() override {
        if (m_action) {
            m_action(*this);
        }
    }
    void invalidate() override { m_valid = false; }

private:
    std::function<void(Timer&)> m_action;
    bool m_valid = true;
};

class NullTimerService : public TimerService {
public:
    std::shared_ptr<Timer> scheduleRepeating(double /*intervalSeconds*/,
                                             std::function<void(Timer&)> action) override {
        return std::make_shared<NullTimer>(std::move(action));
    }
};

class NullPointer : public Pointer {
public:
    void hide() override {}
    void unhide() override {}
    bool isHidden() const override { return false; }
};

class NullScreenSaver : public ScreenSaver {
public:
    void inhibit() override {}
    void release() override {}
    bool isInhibited() const override { return false; }
};

// A panel that closes as soon as it is run, as if cancelled.
class NullChooser : public FolderChooser {
public:
    void setTitle(const std::string& /*title*/) override {}
    void setCanChooseDirectories(bool /*can*/) override {}
    void setAllowsMultipleSelection(bool /*allows*/) override {}
    int runModal() override { return kCancel; }
    std::vector<std::string> urls() const override { return {}; }
};

class NullChooserFactory : public FolderChooserFactory {
public:
    std::unique_ptr<FolderChooser> openPanel() override { return std::make_unique<NullChooser>(); }
};

// No sound at all: nothing loads and nothing plays. Unlike a real output it
// tells no end for a track it could not load: with no back end behind it
// there is no event loop to tell it from, and a player told at once would
// run through its whole list in one call.
class NullAudioOutput : public AudioOutput {
public:
    bool load(const std::string& /*path*/) override { return false; }
    void play() override {}
    void halt() override {}
    bool isPlaying() const override { return false; }
};

class NullAudioBackend : public AudioBackend {
public:
    std::unique_ptr<AudioOutput> createOutput(AudioOutputListener& /*listener*/) override {
        return std::make_unique<NullAudioOutput>();
    }
};

// Every file gives a null image, at once: always ready.
class NullImageLoader : public ImageLoader {
public:
    Image load(const std::string& /*path*/) override { return {}; }
};

class NullSettings : public Settings {
public:
    std::vector<std::string> paths(std::string_view /*key*/) const override { return {}; }
    void setPaths(std::string_view /*key*/, const std::vector<std::string>& /*paths*/) override {}
    std::optional<std::string> value(std::string_view /*key*/) const override { return {}; }
    void setValue(std::string_view /*key*/, std::string_view /*value*/) override {}
};

class NullMediaControls : public MediaControls {
public:
    void start(MediaCommands& /*commands*/) override {}
    void publish(const MediaState& /*state*/) override {}
    void stop() override {}
};

// Without a worker, the work runs where it is started.
class InlineProgress : public WorkProgress {
public:
    bool isCancelled() const override { return false; }
    void report(std::int64_t /*count*/) override {}
};

class InlineBackgroundWork : public BackgroundWork {
public:
    std::shared_ptr<BackgroundTask> start(BackgroundJob job) override {
        InlineProgress progress;
        if (job.work) {
            job.work(progress);
        }
        if (job.answer) {
            job.answer();
        }
        return nullptr;
    }
};

// Nothing is known of when a picture was taken: every one at 0, so that an
// order by date is the order of the names.
class NullPictureDates : public PictureDates {
public:
    std::vector<std::int64_t> datesTaken(const std::vector<std::string>& paths,
                                         WorkProgress& /*progress*/) override {
        return std::vector<std::int64_t>(paths.size(), 0);
    }
};

// A dialog that closes as soon as it opens, as if cancelled.
class NullShowOptionsChooser : public ShowOptionsChooser {
public:
    std::optional<ShowOptions> choose(const ShowOptions& /*current*/,
                                      const std::vector<std::string>& /*screens*/) override {
        return std::nullopt;
    }
};

} // namespace

const Services& nullServices() {
    static NullLog log;
    static NullRandom random;
    static NullFileSystem files;
    static NullTimerService timers;
    static NullPointer pointer;
    static NullScreenSaver screenSaver;
    static NullChooserFactory choosers;
    static NullAudioBackend audio;
    static NullImageLoader images;
    static NullSettings settings;
    static InlineBackgroundWork background;
    static NullPictureDates dates;
    static NullMediaControls media;
    static NullShowOptionsChooser showOptions;
    static const Services nulls{&log,         &random,   &files, &timers,     &pointer,
                                &screenSaver, &choosers, &audio, &images,     &settings,
                                &background,  &dates,    &media, &showOptions};
    return nulls;
}

} // namespace platform
