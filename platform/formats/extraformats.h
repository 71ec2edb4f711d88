#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform::formats {

// The still-picture formats that Qt's own image plugins do not read, each
// decoded through the library made for it.
enum class ExtraFormat { None, Heif, Avif, JpegXl, Raw };

// A picture decoded by one of those libraries.
struct DecodedPicture {
    // Upright (the file's orientation applied). At least as large as needed
    // to fill drawSize with the aspect ratio kept, unless the picture itself
    // is smaller; it may be larger. QImage::Format_RGB32, or
    // Format_ARGB32_Premultiplied when the picture has an alpha channel: the
    // formats the painter draws fastest.
    QImage image;
    // Upright pixel size of the whole picture, whatever size image has.
    QSize fullSize;
};

// Which of the extra formats the file is, from its first bytes and its MIME
// type name (judged by its name; camera RAW files are mostly TIFF inside and
// are told apart by it). None: a format for Qt's own plugins, or unknown.
// head is the start of the file; 256 bytes are plenty.
ExtraFormat sniffExtraFormat(const unsigned char* head, std::size_t size,
                             std::string_view mimeType);

// Does once what the decoders would otherwise do on their first use and a
// confined process may no longer do: start the libraries, load Qt's JPEG
// plugin (for the previews of RAW files), learn the number of processors.
// Call before the lockdown; calling it again does nothing.
void prepareExtraFormats();

// Decodes the whole file, held in memory, at about drawSize. nullopt when it
// cannot be decoded. Touches no file and no socket, writes nothing to standard
// output and never ends the process: it runs in the confined decoder. An
// invalid or empty drawSize asks for the whole picture.
std::optional<DecodedPicture> decodeExtraFormat(ExtraFormat format, const unsigned char* data,
                                                std::size_t size, QSize drawSize);

} // namespace platform::formats
