#include "platform/formats/extraformats.h"

namespace platform::formats {

ExtraFormat sniffExtraFormat(const unsigned char* /*head*/, std::size_t /*size*/,
                             std::string_view /*mimeType*/) {
    return ExtraFormat::None;
}

std::optional<DecodedPicture> decodeExtraFormat(ExtraFormat /*format*/,
                                                const unsigned char* /*data*/, std::size_t /*size*/,
                                                QSize /*drawSize*/) {
    return std::nullopt;
}

} // namespace platform::formats
