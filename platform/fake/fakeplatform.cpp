#include "platform/fake/fakeplatform.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

namespace platform::fake {

std::uint32_t ScriptedRandom::next() {
    if (values.empty()) {
        return 0;
    }
    const std::size_t i = std::min(drawn, values.size() - 1);
    ++drawn;
    return values[i];
}

void FakeTimer::fire() {
    m_action(*this);
}

std::shared_ptr<Timer> FakeTimerService::scheduleRepeating(double intervalSeconds,
                                                           std::function<void(Timer&)> action) {
    auto timer = std::make_shared<FakeTimer>(*this, intervalSeconds, std::move(action),
                                             m_now + intervalSeconds);
    if (startInvalid) {
        timer->m_valid = false;
    }
    m_timers.push_back(timer);
    return timer;
}

void FakeTimerService::advance(double seconds) {
    const double end = m_now + seconds;
    constexpr double kEpsilon = 1e-9;
    for (;;) {
        std::shared_ptr<FakeTimer> next;
        for (auto& weak : m_timers) {
            auto timer = weak.lock();
            if (timer && timer->m_valid && timer->m_due <= end + kEpsilon &&
                (!next || timer->m_due < next->m_due)) {
                next = timer;
            }
        }
        if (!next) {
            break;
        }
        m_now = std::max(m_now, next->m_due);
        next->m_due += next->m_interval;
        next->m_action(*next);
    }
    m_now = end;
}

std::size_t FakeTimerService::activeCount() const {
    return static_cast<std::size_t>(std::count_if(m_timers.begin(), m_timers.end(), [](auto& weak) {
        auto timer = weak.lock();
        return timer && timer->isValid();
    }));
}

namespace {

class FakeChooser : public FolderChooser {
public:
    FakeChooser(FakeChooserFactory& factory, std::size_t index)
        : m_factory(factory), m_index(index) {}
    void setTitle(const std::string& title) override { panel().title = title; }
    void setCanChooseDirectories(bool can) override { panel().canChooseDirectories = can; }
    void setAllowsMultipleSelection(bool allows) override {
        panel().allowsMultipleSelection = allows;
    }
    int runModal() override {
        panel().ran = true;
        if (m_factory.answers.empty()) {
            m_answer = {};
        } else {
            m_answer = m_factory.answers.front();
            m_factory.answers.pop_front();
        }
        return m_answer.result;
    }
    std::vector<std::string> urls() const override { return m_answer.paths; }

private:
    FakeChooserFactory::Panel& panel() { return m_factory.panels[m_index]; }
    FakeChooserFactory& m_factory;
    std::size_t m_index;
    ChooserAnswer m_answer;
};

} // namespace

std::unique_ptr<FolderChooser> FakeChooserFactory::openPanel() {
    panels.emplace_back();
    return std::make_unique<FakeChooser>(*this, panels.size() - 1);
}

FakeAudioOutput::FakeAudioOutput(FakeAudioBackend& backend, AudioOutputListener& listener)
    : m_backend(backend), m_listener(listener) {}

FakeAudioOutput::~FakeAudioOutput() {
    m_backend.forget(this);
}

bool FakeAudioOutput::load(const std::string& path) {
    ++m_generation;
    m_playing = false;
    m_loaded = path;
    m_loadFailed = std::find(m_backend.failing.begin(), m_backend.failing.end(), path) !=
                   m_backend.failing.end();
    return !m_loadFailed;
}

void FakeAudioOutput::play() {
    if (m_loaded.empty()) {
        return;
    }
    if (m_loadFailed) {
        m_backend.post(this);
        return;
    }
    m_playing = true;
    m_backend.plays.emplace_back(
        static_cast<int>(std::find(m_backend.outputs.begin(), m_backend.outputs.end(), this) -
                         m_backend.outputs.begin()),
        m_loaded);
}

void FakeAudioOutput::halt() {
    ++m_generation;
    m_playing = false;
}

void FakeAudioOutput::finish() {
    if (!m_playing) {
        return;
    }
    m_playing = false;
    m_backend.post(this);
}

std::unique_ptr<AudioOutput> FakeAudioBackend::createOutput(AudioOutputListener& listener) {
    auto output = std::make_unique<FakeAudioOutput>(*this, listener);
    outputs.push_back(output.get());
    ++created;
    return output;
}

FakeAudioOutput* FakeAudioBackend::playing() const {
    for (auto* output : outputs) {
        if (output && output->isPlaying()) {
            return output;
        }
    }
    return nullptr;
}

void FakeAudioBackend::post(FakeAudioOutput* output) {
    m_pending.push_back({output, output->m_generation});
}

void FakeAudioBackend::forget(FakeAudioOutput* output) {
    std::erase_if(m_pending, [output](const Notice& n) { return n.output == output; });
    // Keep indices stable for plays: a destroyed output leaves a hole.
    std::replace(outputs.begin(), outputs.end(), output, static_cast<FakeAudioOutput*>(nullptr));
}

int FakeAudioBackend::deliverPending() {
    int delivered = 0;
    // Bounded, so that a player that never settles fails the test instead of hanging it.
    for (int guard = 0; !m_pending.empty() && guard < 1'000'000; ++guard) {
        Notice notice = m_pending.front();
        m_pending.pop_front();
        if (notice.generation != notice.output->m_generation) {
            continue; // halted or reloaded since
        }
        ++delivered;
        notice.output->m_listener.trackEnded();
    }
    return delivered;
}

namespace {

std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void FakeFileSystem::addFolder(const std::string& path) {
    if (m_nodes.count(path)) {
        return;
    }
    if (path != "/") {
        addFolder(parentOf(path));
        m_nodes[parentOf(path)].children.push_back(nameOf(path));
    }
    Node& node = m_nodes[path];
    node.folder = true;
    node.inode = m_nextInode++;
}

void FakeFileSystem::addFile(const std::string& path) {
    if (m_nodes.count(path)) {
        return;
    }
    addFolder(parentOf(path));
    m_nodes[parentOf(path)].children.push_back(nameOf(path));
    Node& node = m_nodes[path];
    node.folder = false;
    node.inode = m_nextInode++;
}

void FakeFileSystem::remove(const std::string& path) {
    auto it = m_nodes.find(path);
    if (it == m_nodes.end()) {
        return;
    }
    std::erase(m_nodes[parentOf(path)].children, nameOf(path));
    std::vector<std::string> children = it->second.children;
    for (const auto& child : children) {
        remove(appendPathComponent(path, child));
    }
    m_nodes.erase(path);
}

FolderListing FakeFileSystem::listFolder(const std::string& path) {
    listed.push_back(path);
    FolderListing listing;
    auto it = m_nodes.find(path);
    if (it == m_nodes.end() || !it->second.folder) {
        return listing;
    }
    listing.readable = true;
    listing.id = {1, it->second.inode};
    for (const auto& child : it->second.children) {
        const bool folder = m_nodes[appendPathComponent(path, child)].folder;
        listing.entries.push_back({child, folder ? EntryKind::Folder : EntryKind::NotFolder});
    }
    return listing;
}

bool FakeFileSystem::fileExists(const std::string& path, bool* isFolder) {
    auto it = m_nodes.find(path);
    if (isFolder) {
        *isFolder = it != m_nodes.end() && it->second.folder;
    }
    return it != m_nodes.end();
}

std::string FakeFileSystem::typeOfFile(const std::string& path) {
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos) {
        return {};
    }
    std::string suffix = path.substr(dot + 1);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (suffix == "jpg" || suffix == "jpeg") {
        return "image/jpeg";
    }
    if (suffix == "png" || suffix == "gif") {
        return "image/" + suffix;
    }
    if (suffix == "mp3") {
        return "audio/mpeg";
    }
    return {};
}

bool FakeFileSystem::typeConformsTo(const std::string& type, std::string_view identifier) {
    if (identifier == kTypeImage) {
        return type.rfind("image/", 0) == 0;
    }
    if (identifier == kTypeMp3) {
        return type == "audio/mpeg";
    }
    return false;
}

Image FakeImageLoader::load(const std::string& path) {
    loads.push_back(path);
    auto it = sizes.find(path);
    if (it == sizes.end()) {
        return {};
    }
    return Image(std::make_shared<FakeImageData>(it->second.first, it->second.second));
}

bool FakeImageLoader::prepare(const std::string& path, Size drawSize,
                              std::function<void()> whenReady) {
    (void)drawSize;
    prepared.push_back(path);
    const auto it = preparations.find(path);
    if (it == preparations.end() || it->second <= 0) {
        return true;
    }
    m_waiting.emplace_back(path, std::move(whenReady));
    return false;
}

bool FakeImageLoader::awaitReady(const std::string& path, Size drawSize) {
    awaited.push_back(path);
    const bool ready = prepare(path, drawSize, {});
    if (whileAwaiting) {
        whileAwaiting();
    }
    return ready;
}

int FakeImageLoader::finishPreparing() {
    std::vector<std::pair<std::string, std::function<void()>>> waiting;
    waiting.swap(m_waiting);
    std::set<std::string> done;
    for (const auto& entry : waiting) {
        if (done.insert(entry.first).second) {
            --preparations[entry.first];
        }
    }
    for (auto& entry : waiting) {
        if (entry.second) {
            entry.second();
        }
    }
    return static_cast<int>(waiting.size());
}

std::string describe(const Rect& rect) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "(%g, %g, %g, %g)", rect.x, rect.y, rect.width,
                  rect.height);
    return buffer;
}

void RecordingGraphicsContext::eraseRect(const Rect& rect) {
    ops.push_back("erase " + describe(rect));
}

void RecordingGraphicsContext::fillRect(const Rect& rect) {
    ops.push_back("fill " + describe(rect));
}

void RecordingGraphicsContext::setFillColor(Color color) {
    ops.push_back("fillColor " + std::to_string(color.red) + "," + std::to_string(color.green) +
                  "," + std::to_string(color.blue));
}

void RecordingGraphicsContext::setImageInterpolation(ImageInterpolation interpolation) {
    ops.push_back("interpolation " + std::to_string(static_cast<int>(interpolation)));
}

void RecordingGraphicsContext::drawImage(const Image& image, const Rect& destination,
                                         const Rect& source, CompositingOperation operation,
                                         double fraction) {
    (void)image;
    imageDestinations.push_back(destination);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, " op %d fraction %g", static_cast<int>(operation),
                  fraction);
    ops.push_back("image " + describe(destination) + " from " + describe(source) + buffer);
}

void RecordingGraphicsContext::drawText(const std::string& text, const Rect& rect, Color foreground,
                                        Color background) {
    texts.push_back(text);
    ops.push_back("text " + describe(rect) + (foreground == Color::blueColor() ? " blue" : " ?") +
                  (background == Color::blackColor() ? " on black" : " on ?"));
}

FakeViewHost::FakeViewHost(View& v, Rect bounds) : view(v), windowBounds(bounds) {
    view.attachHost(this);
}

FakeViewHost::~FakeViewHost() {
    if (view.host() == this) {
        view.attachHost(nullptr);
    }
}

void FakeViewHost::display() {
    ++displays;
    lastDraw = RecordingGraphicsContext();
    view.drawRect(lastDraw, bounds());
}

FakePlatform::FakePlatform() {
    Services fakes;
    fakes.log = &log;
    fakes.random = &random;
    fakes.files = &files;
    fakes.timers = &timers;
    fakes.pointer = &pointer;
    fakes.screenSaver = &screenSaver;
    fakes.choosers = &choosers;
    fakes.audio = &audio;
    fakes.images = &images;
    m_previous = installServices(fakes);
}

FakePlatform::~FakePlatform() {
    installServices(m_previous);
}

void FakePlatform::useFileSystem(FileSystem* fs) {
    Services now = services();
    now.files = fs;
    installServices(now);
}

} // namespace platform::fake
