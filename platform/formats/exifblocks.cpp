#include "platform/formats/exifblocks.h"

#include <libheif/heif.h>
#include <libraw/libraw.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace platform::formats {

namespace {

// The most of an EXIF block worth reading: a date sits in its first
// kilobytes; a larger one is padding or a file that lies.
constexpr std::size_t kMaxExifBytes = std::size_t{4} << 20;
// A RAW file is mapped whole for LibRaw, which wants it in memory; one past
// this does not fit the decoder's address space beside its pictures.
constexpr std::uint64_t kMaxRawBytes = std::uint64_t{512} << 20;

// libheif reads through these, which keep it inside the file.
struct Reader {
    int fd;
    std::int64_t size;
    std::int64_t position = 0;
};

std::int64_t position(void* userdata) {
    return static_cast<Reader*>(userdata)->position;
}

int readAt(void* data, size_t size, void* userdata) {
    auto* reader = static_cast<Reader*>(userdata);
    if (reader->position < 0 || std::int64_t(size) > reader->size - reader->position) {
        return 1;
    }
    auto* out = static_cast<unsigned char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(reader->fd, out + got, size - got, off_t(reader->position));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return 1;
        }
        got += std::size_t(n);
        reader->position += n;
    }
    return 0;
}

int seekTo(std::int64_t to, void* userdata) {
    auto* reader = static_cast<Reader*>(userdata);
    if (to < 0 || to > reader->size) {
        return 1;
    }
    reader->position = to;
    return 0;
}

heif_reader_grow_status growTo(std::int64_t target, void* userdata) {
    return target > static_cast<Reader*>(userdata)->size ? heif_reader_grow_status_size_beyond_eof
                                                         : heif_reader_grow_status_size_reached;
}

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleFree {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};

void ignoreDataError(void* /*data*/, const char* /*file*/, const int /*offset*/) {}

} // namespace

std::vector<unsigned char> heifExif(int fd, std::uint64_t size) {
    if (size > std::uint64_t(INT64_MAX)) {
        return {};
    }
    Reader reader{fd, std::int64_t(size)};
    heif_reader api{};
    api.reader_api_version = 1;
    api.get_position = position;
    api.read = readAt;
    api.seek = seekTo;
    api.wait_for_file_size = growTo;
    const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context || heif_context_read_from_reader(context.get(), &api, &reader, nullptr).code !=
                        heif_error_Ok) {
        return {};
    }
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok || !raw) {
        return {};
    }
    const std::unique_ptr<heif_image_handle, HandleFree> handle(raw);
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) != 1) {
        return {};
    }
    const std::size_t bytes = heif_image_handle_get_metadata_size(handle.get(), id);
    if (bytes < 4 || bytes > kMaxExifBytes) {
        return {};
    }
    std::vector<unsigned char> block(bytes);
    if (heif_image_handle_get_metadata(handle.get(), id, block.data()).code != heif_error_Ok) {
        return {};
    }
    // The block opens with the distance from its fifth byte to the TIFF
    // header.
    const std::uint64_t skip = (std::uint64_t{block[0]} << 24) | (std::uint64_t{block[1]} << 16) |
                               (std::uint64_t{block[2]} << 8) | block[3];
    if (skip > bytes - 4) {
        return {};
    }
    block.erase(block.begin(), block.begin() + std::ptrdiff_t(4 + skip));
    return block;
}

std::int64_t rawTimestamp(int fd, std::uint64_t size) {
    if (size == 0 || size > kMaxRawBytes) {
        return 0;
    }
    void* mapped = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
        return 0;
    }
    std::int64_t stamp = 0;
    {
        auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
        raw->set_dataerror_handler(ignoreDataError, nullptr);
        // open_buffer reads the metadata only; the picture is not unpacked.
        if (raw->open_buffer(mapped, std::size_t(size)) == LIBRAW_SUCCESS) {
            stamp = std::int64_t(raw->imgdata.other.timestamp);
        }
    }
    ::munmap(mapped, std::size_t(size));
    return stamp > 0 ? stamp : 0;
}

void prepareDateReading() {
    // LibRaw turns the camera's clock into seconds through mktime(); on UTC
    // that is undone exactly by gmtime(), and no zone file is needed once
    // the process may open none.
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
}

} // namespace platform::formats
