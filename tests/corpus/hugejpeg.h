#pragma once

#include <string>

namespace corpus {

// Writes a greyscale JPEG of any size up to 65535 x 65535, of one grey level
// (lightGrey below), streaming to path in a second or two even for a
// gigapixel, where an encoder would need the whole picture in memory first.
// Each 8 x 8 block carries its DC difference alone (zero after the first),
// so the file holds a few bits a block. Baseline: one sequential scan; a
// decoder reads it with little memory at any output scale. Progressive: one
// DC scan; a decoder must hold a coefficient buffer of 2 bytes a pixel
// whatever the output scale. False when the file cannot be written.
bool writeUniformJpeg(const std::string& path, int width, int height, bool progressive);

// The grey level every pixel of such a file decodes to.
inline constexpr int kUniformJpegGrey = 203;

} // namespace corpus
