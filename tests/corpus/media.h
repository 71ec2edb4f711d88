#pragma once

// Small media files, good and bad, written at test time; and the file system
// oddities (FIFOs, sockets, over-long paths) that the corpus is made of.
// Every path is bytes: a name need not be valid UTF-8.

#include <QByteArray>
#include <QColor>
#include <QImage>

#include <string>

namespace corpus {

// The whole of data, written to path (created or replaced). Throws on failure.
void writeBytes(const std::string& path, const QByteArray& data);
QByteArray readBytes(const std::string& path);
// Everything left to read from an open descriptor, which stays open.
QByteArray readAll(int fd);

// A single-colour picture in a format Qt writes ("png", "jpg", "bmp").
QByteArray encodePicture(const char* format, int width, int height, QColor colour);

// A GIF whose first frame is a good width x height picture of one colour;
// with brokenFrame, a second frame follows whose compressed data is garbage
// and cut off before the file's end.
QByteArray gifWithBrokenFrame(int width, int height, QColor colour, bool goodFirstFrame);

// A PNG of the given size, its header (signature and IHDR) correct: with
// scrap, one IDAT chunk of a few compressed bytes follows, else none; then
// IEND. Either way there is next to no pixel data.
QByteArray pngHeaderOnly(quint32 width, quint32 height, bool scrap);

// The same JPEG with an EXIF block that carries only an orientation (1 to 8),
// placed after the JFIF header, where readers look for it.
QByteArray withOrientation(QByteArray jpeg, int orientation);

// The pixels as a file stores them when its orientation tag (1 to 8) says
// how to turn them upright. Straight from the tag's definition: where the
// stored picture's first row and first column end up.
QImage storedFor(const QImage& upright, int orientation);

// An ID3v2 tag header and nothing else: the start of an MP3 without audio.
QByteArray id3HeaderOnly();

// A sine tone made by sox: mono, 22.05 kHz, 32 kbit/s. Empty when sox failed.
QByteArray toneMp3(int hertz, double seconds);

// A FIFO at path. Throws on failure.
void makeFifo(const std::string& path);

// A unix socket bound at path and closed again: the socket file stays.
void makeSocketFile(const std::string& path);

// Folders of 255-byte names under base, then a file of the given content, so
// that the file's path is exactly totalLength bytes long. Works past the
// system's path length limit (every step is made relative to the folder
// above); returns the file's path.
std::string makeLongPath(const std::string& base, std::size_t totalLength,
                         const std::string& fileSuffix, const QByteArray& content);

// Removes a tree of any depth or path length; never follows a link.
void removeTree(const std::string& path);

} // namespace corpus
