#include "platform/formats/extraformats.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace platform::formats {

namespace {

using namespace std::string_view_literals;

std::uint32_t bigEndian32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

bool startsWith(const unsigned char* head, std::size_t size, std::string_view magic) {
    return size >= magic.size() && std::memcmp(head, magic.data(), magic.size()) == 0;
}

// Brands of the ISO base media file type box (ISO/IEC 23008-12, the AV1
// image format): mif1 and msf1 are the generic image and sequence brands,
// which AVIF files carry too.
constexpr std::array kAvifBrands = {"avif"sv, "avis"sv};
constexpr std::array kHeifBrands = {"heic"sv, "heix"sv, "heim"sv, "heis"sv, "hevc"sv,
                                    "hevx"sv, "hevm"sv, "hevs"sv, "mif1"sv, "msf1"sv};

template <std::size_t N>
bool isOneOf(const unsigned char* brand, const std::array<std::string_view, N>& brands) {
    return std::any_of(brands.begin(), brands.end(), [brand](std::string_view b) {
        return std::memcmp(brand, b.data(), 4) == 0;
    });
}

ExtraFormat isoImageFormat(const unsigned char* head, std::size_t size) {
    if (size < 16 || std::memcmp(head + 4, "ftyp", 4) != 0) {
        return ExtraFormat::None;
    }
    const std::size_t boxSize = bigEndian32(head);
    if (boxSize < 16) {
        return ExtraFormat::None;
    }
    const std::size_t end = std::min(boxSize, size);
    const unsigned char* major = head + 8;
    // The major brand decides; the compatible ones only when it is neither.
    if (isOneOf(major, kAvifBrands)) {
        return ExtraFormat::Avif;
    }
    const bool genericMajor =
        std::memcmp(major, "mif1", 4) == 0 || std::memcmp(major, "msf1", 4) == 0;
    if (isOneOf(major, kHeifBrands) && !genericMajor) {
        return ExtraFormat::Heif;
    }
    bool heif = genericMajor;
    for (std::size_t at = 16; at + 4 <= end; at += 4) {
        if (isOneOf(head + at, kAvifBrands)) {
            return ExtraFormat::Avif;
        }
        heif = heif || isOneOf(head + at, kHeifBrands);
    }
    return heif ? ExtraFormat::Heif : ExtraFormat::None;
}

// The camera RAW types of the MIME database (each a subclass of
// image/x-dcraw) and their aliases.
constexpr std::array kRawMimeTypes = {
    "image/x-dcraw"sv,         "image/x-adobe-dng"sv,      "image/x-canon-crw"sv,
    "image/x-canon-cr2"sv,     "image/x-canon-cr3"sv,      "image/x-fuji-raf"sv,
    "image/x-kodak-dcr"sv,     "image/x-kodak-k25"sv,      "image/x-kodak-kdc"sv,
    "image/x-minolta-mrw"sv,   "image/x-nikon-nef"sv,      "image/x-nikon-nrw"sv,
    "image/x-olympus-orf"sv,   "image/x-panasonic-rw"sv,   "image/x-panasonic-raw"sv,
    "image/x-panasonic-rw2"sv, "image/x-panasonic-raw2"sv, "image/x-pentax-pef"sv,
    "image/x-sigma-x3f"sv,     "image/x-sony-srf"sv,       "image/x-sony-sr2"sv,
    "image/x-sony-arw"sv,
};

// Formats that Qt reads, whatever the file's name says: a JPEG saved under a
// camera's file name is still shown.
bool isQtFormat(const unsigned char* head, std::size_t size) {
    return startsWith(head, size, "\xff\xd8\xff"sv) || startsWith(head, size, "\x89PNG"sv) ||
           startsWith(head, size, "GIF8"sv) ||
           (startsWith(head, size, "RIFF"sv) && size >= 12 &&
            std::memcmp(head + 8, "WEBP", 4) == 0);
}

} // namespace

ExtraFormat sniffExtraFormat(const unsigned char* head, std::size_t size,
                             std::string_view mimeType) {
    if (head == nullptr) {
        size = 0;
    }
    // A bare codestream, or the container.
    if (startsWith(head, size, "\xff\x0a"sv) ||
        startsWith(head, size, "\0\0\0\x0cJXL \r\n\x87\n"sv)) {
        return ExtraFormat::JpegXl;
    }
    if (const ExtraFormat iso = isoImageFormat(head, size); iso != ExtraFormat::None) {
        return iso;
    }
    const bool rawType =
        std::find(kRawMimeTypes.begin(), kRawMimeTypes.end(), mimeType) != kRawMimeTypes.end();
    if (rawType && size > 0 && !isQtFormat(head, size)) {
        return ExtraFormat::Raw;
    }
    return ExtraFormat::None;
}

} // namespace platform::formats
