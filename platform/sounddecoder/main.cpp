// foldershow-sound-decoder: the process that reads music files for
// foldershow.
//
// Started by the application with one end of a socket pair as descriptor 3;
// it loads GStreamer and the plugins of every sound format, locks itself
// down, says hello, and then decodes one track after another into the
// output's format until the application closes the socket. It holds no
// path: each track arrives as an open descriptor, which it reads itself into
// GStreamer (appsrc), and the sound goes back over the socket.

#include "platform/channel/channel.h"
#include "platform/channel/helper.h"
#include "platform/confinement/lockdown.h"
#include "platform/confinement/pages.h"
#include "platform/sounddecoder/protocol.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/pbutils/missing-plugins.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using namespace platform::sounddecoder;

// Beyond what is mapped once GStreamer and its plugins are loaded: the
// streaming threads' stacks and a demuxer's tables; a file that declares a
// gigabyte-sized frame runs out of it and ends this process, not the
// application.
constexpr std::uint64_t kAddressSpaceBudget = std::uint64_t{768} * 1024 * 1024;
// Over the whole life of the process; the application replaces it before
// then (a track of MP3 takes a second or two of it).
constexpr std::uint64_t kCpuBudgetSeconds = 600;

// The plugins of the sound formats and of what decodebin builds from them.
// Loaded before the lockdown: afterwards no plugin file can be opened.
constexpr const char* kPlugins[] = {"coreelements", "app",          "typefindfunctions",
                                    "playback",     "audioconvert", "audioresample",
                                    "audioparsers", "id3demux",     "apetag",
                                    "icydemux",     "mpg123",       "flac",
                                    "ogg",          "vorbis",       "opus",
                                    "isomp4",       "wavparse",     "aiff",
                                    "wavpack",      "matroska",     "libav",
                                    "pbtypes",      "speex",        "alaw",
                                    "mulaw",        "auparse",      "audiorate"};

void loadPlugins() {
    GstRegistry* registry = gst_registry_get();
    for (const char* name : kPlugins) {
        if (GstPlugin* plugin = gst_registry_find_plugin(registry, name)) {
            if (GstPlugin* loaded = gst_plugin_load(plugin)) {
                gst_object_unref(loaded);
            }
            gst_object_unref(plugin);
        }
    }
    // Every feature of a loaded plugin is taken in now, so that making an
    // element later touches no file.
    for (const char* factory : {"appsrc", "appsink", "decodebin", "audioconvert", "audioresample",
                                "capsfilter", "typefind", "queue", "multiqueue"}) {
        if (GstElement* element = gst_element_factory_make(factory, nullptr)) {
            gst_object_unref(gst_object_ref_sink(element));
        }
    }
}

// One track's descriptor, read into appsrc on request: random access, so
// that a demuxer whose index is at the end (M4A) can seek to it.
struct Source {
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

void onNeedData(GstAppSrc* src, guint length, gpointer data) {
    auto* source = static_cast<Source*>(data);
    if (source->offset >= source->size) {
        gst_app_src_end_of_stream(src);
        return;
    }
    // Exactly what a demuxer that pulls asks for (it reads headers a few
    // bytes at a time); a block of 4 kB when pushed.
    const std::uint64_t asked = length > 0 ? length : 4096;
    const std::uint64_t want =
        std::min<std::uint64_t>({asked, std::uint64_t{16} << 20, source->size - source->offset});
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, want, nullptr);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        if (buffer) {
            gst_buffer_unref(buffer);
        }
        gst_app_src_end_of_stream(src);
        return;
    }
    ssize_t got;
    do {
        got = ::pread(source->fd, map.data, want, off_t(source->offset));
    } while (got < 0 && errno == EINTR);
    gst_buffer_unmap(buffer, &map);
    if (got <= 0) {
        gst_buffer_unref(buffer);
        gst_app_src_end_of_stream(src);
        return;
    }
    gst_buffer_set_size(buffer, got);
    GST_BUFFER_OFFSET(buffer) = source->offset;
    source->offset += std::uint64_t(got);
    gst_app_src_push_buffer(src, buffer);
}

gboolean onSeekData(GstAppSrc*, guint64 offset, gpointer data) {
    auto* source = static_cast<Source*>(data);
    if (offset > source->size) {
        return FALSE;
    }
    source->offset = offset;
    return TRUE;
}

void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* convert = static_cast<GstElement*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) {
        caps = gst_pad_query_caps(pad, nullptr);
    }
    const bool audio =
        caps && gst_caps_get_size(caps) > 0 &&
        g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "audio/");
    if (caps) {
        gst_caps_unref(caps);
    }
    GstPad* sink = gst_element_get_static_pad(convert, "sink");
    // The first audio stream plays; a cover picture or a second stream is
    // left unlinked.
    if (audio && !gst_pad_is_linked(sink)) {
        gst_pad_link(pad, sink);
    }
    gst_object_unref(sink);
}

void copyText(char* to, std::size_t capacity, const gchar* text) {
    if (text) {
        std::strncpy(to, text, capacity - 1);
        to[capacity - 1] = '\0';
    }
}

void takeTags(GstTagList* tags, TagsMessage& message) {
    auto take = [&](const char* tag, char* to, std::size_t capacity) {
        gchar* text = nullptr;
        if (to[0] == '\0' && gst_tag_list_get_string(tags, tag, &text)) {
            copyText(to, capacity, text);
        }
        g_free(text);
    };
    take(GST_TAG_TITLE, message.title, sizeof message.title);
    take(GST_TAG_ARTIST, message.artist, sizeof message.artist);
    take(GST_TAG_ALBUM, message.album, sizeof message.album);
    const std::tuple<const char*, double TagsMessage::*, std::uint32_t> gains[] = {
        {GST_TAG_TRACK_GAIN, &TagsMessage::trackGain, platform::sounddecoder::kHasTrackGain},
        {GST_TAG_TRACK_PEAK, &TagsMessage::trackPeak, platform::sounddecoder::kHasTrackPeak},
        {GST_TAG_ALBUM_GAIN, &TagsMessage::albumGain, platform::sounddecoder::kHasAlbumGain},
        {GST_TAG_ALBUM_PEAK, &TagsMessage::albumPeak, platform::sounddecoder::kHasAlbumPeak},
    };
    for (const auto& [tag, field, bit] : gains) {
        gdouble value = 0;
        if ((message.gainsPresent & bit) == 0 && gst_tag_list_get_double(tags, tag, &value)) {
            message.*field = value;
            message.gainsPresent |= bit;
        }
    }
}

// The pipeline every track is decoded in, made before the lockdown: its bus
// needs a descriptor pair that the filter would refuse later.
struct Pipeline {
    GstElement* pipeline = nullptr;
    GstElement* src = nullptr;
    GstElement* sink = nullptr;
    GstBus* bus = nullptr;
    Source source;
};

Pipeline makePipeline() {
    Pipeline made;
    made.pipeline = gst_pipeline_new(nullptr);
    made.src = gst_element_factory_make("appsrc", nullptr);
    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    made.sink = gst_element_factory_make("appsink", nullptr);
    if (!made.pipeline || !made.src || !decode || !convert || !resample || !filter || !made.sink) {
        std::fprintf(stderr, "foldershow-sound-decoder: GStreamer's base plugins are missing\n");
        _exit(1);
    }
    g_object_set(made.src, "stream-type", GST_APP_STREAM_TYPE_RANDOM_ACCESS, "format",
                 GST_FORMAT_BYTES, nullptr);
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate",
                                        G_TYPE_INT, kRate, "channels", G_TYPE_INT, kChannels,
                                        "layout", G_TYPE_STRING, "interleaved", nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // As fast as it decodes; the socket holds it back.
    g_object_set(made.sink, "sync", FALSE, "max-buffers", 4u, nullptr);
    gst_bin_add_many(GST_BIN(made.pipeline), made.src, decode, convert, resample, filter, made.sink,
                     nullptr);
    gst_element_link(made.src, decode);
    gst_element_link_many(convert, resample, filter, made.sink, nullptr);
    g_signal_connect(decode, "pad-added", G_CALLBACK(onPadAdded), convert);
    made.bus = gst_element_get_bus(made.pipeline);
    return made;
}

// The format a missing-plugin message says no decoder knows.
void takeMissing(GstMessage* message, EndMessage& end) {
    if (!gst_is_missing_plugin_message(message) || end.missing[0] != '\0') {
        return;
    }
    gchar* detail = gst_missing_plugin_message_get_installer_detail(message);
    const GstStructure* s = gst_message_get_structure(message);
    const GValue* detailCaps = s ? gst_structure_get_value(s, "detail") : nullptr;
    gchar* text = nullptr;
    if (detailCaps && GST_VALUE_HOLDS_CAPS(detailCaps)) {
        text = gst_caps_to_string(gst_value_get_caps(detailCaps));
    }
    copyText(end.missing, sizeof end.missing, text ? text : detail);
    g_free(text);
    g_free(detail);
}

// What goes back for one track: its tags before its first sound, the sound
// in messages of kMostSampleBytes, its end.
class Reply {
public:
    explicit Reply(std::uint64_t id) : m_message(sizeof(SamplesHeader) + kMostSampleBytes) {
        m_tags.id = id;
        end.id = id;
        end.status = Status::Decoded;
    }

    // Whether the application is still there to read it.
    bool alive() const { return m_alive; }
    bool soundSent() const { return m_tagsSent; }
    bool lengthKnown() const { return m_tags.durationMs > 0; }
    // The length the pipeline expects, told with the tags.
    void knowLength(GstElement* pipeline) {
        gint64 ns = 0;
        if (!m_tagsSent && gst_element_query_duration(pipeline, GST_FORMAT_TIME, &ns) && ns > 0) {
            m_tags.durationMs = ns / GST_MSECOND;
        }
    }
    // A track decoded whole before its first sound went out is as long as
    // its sound.
    void knowLengthOf(std::size_t soundBytes) {
        if (!m_tagsSent && !lengthKnown()) {
            m_tags.durationMs =
                static_cast<std::int64_t>(soundBytes / kBytesPerFrame * 1000 / kRate);
        }
    }

    // A message from the pipeline; true when the track is over.
    bool take(GstMessage* message) {
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_TAG: {
            GstTagList* list = nullptr;
            gst_message_parse_tag(message, &list);
            if (list) {
                takeTags(list, m_tags);
                gst_tag_list_unref(list);
            }
            return false;
        }
        case GST_MESSAGE_ELEMENT:
            takeMissing(message, end);
            return false;
        case GST_MESSAGE_ERROR:
            end.status = end.missing[0] ? Status::MissingDecoder : Status::Undecodable;
            return true;
        case GST_MESSAGE_EOS:
            return true;
        default:
            return false;
        }
    }

    // The next stretch of decoded sound, whole frames only (the odd bytes
    // of a broken buffer dropped).
    void take(GstSample* sample) {
        if (!m_tagsSent) {
            m_tagsSent = true;
            m_alive = platform::channel::send(kSocketFd, &m_tags, sizeof m_tags);
        }
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            return;
        }
        const std::size_t usable = map.size / kBytesPerFrame * kBytesPerFrame;
        for (std::size_t done = 0; done < usable && m_alive;) {
            const std::size_t n = std::min(kMostSampleBytes - m_pending, usable - done);
            std::memcpy(m_message.data() + sizeof(SamplesHeader) + m_pending, map.data + done, n);
            m_pending += n;
            done += n;
            if (m_pending == kMostSampleBytes) {
                flush();
            }
        }
        gst_buffer_unmap(buffer, &map);
    }

    void flush() {
        if (m_pending == 0 || !m_alive) {
            return;
        }
        SamplesHeader header;
        header.id = m_tags.id;
        header.bytes = std::uint32_t(m_pending);
        std::memcpy(m_message.data(), &header, sizeof header);
        m_alive = platform::channel::send(kSocketFd, m_message.data(), sizeof header + m_pending);
        m_pending = 0;
    }

    EndMessage end;

private:
    TagsMessage m_tags;
    bool m_tagsSent = false;
    bool m_alive = true;
    std::vector<char> m_message;
    std::size_t m_pending = 0; // sound bytes gathered behind the header
};

// The most sound held back while the length of a track is not known yet.
constexpr std::size_t kHoldBackBytes = std::size_t(2) * kRate * kBytesPerFrame;

// Decodes one track; false when the socket is gone.
bool decodeTrack(Pipeline& p, int fd, std::uint64_t id) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        EndMessage nothing;
        nothing.id = id;
        nothing.cpuUsedMicros = platform::confinement::cpuUsedMicros();
        return platform::channel::send(kSocketFd, &nothing, sizeof nothing);
    }
    p.source = Source{fd, std::uint64_t(info.st_size), 0};
    g_object_set(p.src, "size", gint64(p.source.size), nullptr);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = onNeedData;
    callbacks.seek_data = onSeekData;
    gst_app_src_set_callbacks(GST_APP_SRC(p.src), &callbacks, &p.source, nullptr);
    GstElement* sink = p.sink;
    GstBus* bus = p.bus;
    gst_element_set_state(p.pipeline, GST_STATE_PLAYING);

    Reply reply(id);
    std::vector<GstSample*> held;
    std::size_t heldBytes = 0;
    auto sendHeld = [&] {
        for (GstSample* sample : held) {
            reply.take(sample);
            gst_sample_unref(sample);
        }
        held.clear();
    };
    auto drainBus = [&] {
        bool over = false;
        while (GstMessage* m = gst_bus_pop(bus)) {
            over = reply.take(m) || over;
            gst_message_unref(m);
            if (over) {
                break;
            }
        }
        return over;
    };
    while (reply.alive() && !drainBus()) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 50 * GST_MSECOND);
        if (!sample) {
            if (gst_app_sink_is_eos(GST_APP_SINK(sink))) {
                drainBus();
                break;
            }
            continue;
        }
        if (!reply.soundSent()) {
            drainBus(); // the tags come before the sound
            reply.knowLength(p.pipeline);
            // A parser that works the length out from the bit rate (an MP3
            // without a Xing header) knows it only after some frames: the
            // first sound is held back until then, or until two seconds of
            // it have been decoded, which takes milliseconds.
            if (!reply.lengthKnown() && heldBytes < kHoldBackBytes) {
                if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
                    heldBytes += gst_buffer_get_size(buffer);
                }
                held.push_back(sample);
                continue;
            }
            sendHeld();
        }
        reply.take(sample);
        gst_sample_unref(sample);
    }
    if (!reply.soundSent() && reply.end.status == Status::Decoded) {
        // A track shorter than what is held back, whose parser never worked
        // its length out: every sample of it is here.
        reply.knowLength(p.pipeline);
        reply.knowLengthOf(heldBytes);
    }
    sendHeld();
    reply.flush();
    EndMessage& end = reply.end;
    if (end.status == Status::Decoded && !reply.soundSent()) {
        // Nothing could be played: no decoder for it, or no sound in it.
        end.status = end.missing[0] != '\0' ? Status::MissingDecoder : Status::Undecodable;
    }
    gst_element_set_state(p.pipeline, GST_STATE_NULL);
    gst_bus_set_flushing(bus, TRUE);
    gst_bus_set_flushing(bus, FALSE);
    if (!reply.alive()) {
        return false;
    }
    end.cpuUsedMicros = platform::confinement::cpuUsedMicros();
    return platform::channel::send(kSocketFd, &end, sizeof end);
}

// One request: false when the socket is closed or broken.
bool serveOne(Pipeline& pipeline) {
    DecodeRequest request;
    const platform::channel::Reception received =
        platform::channel::receive(kSocketFd, request, platform::channel::Carries::One, -1);
    if (received.outcome != platform::channel::Received::Message) {
        return false;
    }
    const int file = received.fds.front();
    if (request.kind != MessageKind::Decode) {
        ::close(file);
        return false;
    }
    const bool alive = decodeTrack(pipeline, file, request.id);
    ::close(file);
    return alive;
}

} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> status = platform::channel::settleHelper(argc, argv)) {
        return *status;
    }
    // No helper of GStreamer's own may be started after the lockdown; the
    // registry is read (and brought up to date) here, before it.
    gst_init(nullptr, nullptr);
    loadPlugins();
    Pipeline pipeline = makePipeline();
    platform::confinement::releaseStartUpPages();

    if (!platform::channel::lockDownAndGreet<Hello>("foldershow-sound-decoder",
                                                    {kAddressSpaceBudget, kCpuBudgetSeconds})) {
        _exit(1);
    }
    while (serveOne(pipeline)) {
    }
    _exit(0);
}
