#pragma once

// A picture folder of files made to hurt a decoder: headers that declare huge
// sizes or huge chunks, files cut off at several points, offsets that point
// back so that a reader goes round in circles, and files that keep a decoder
// busy (decompression bombs, thousands of scans, exponential references).
// Every hostile file is followed by a good picture of a colour of its own,
// so that a show over the folder proves that the slide after each one is
// right. Made in a temporary folder at run time and removed again.

#include <QColor>

#include <string>
#include <vector>

namespace corpus {

struct HostileCase {
    enum class Outcome {
        Empty,  // black only
        Either, // partly readable: what the decoder makes of it, so long as the show goes on
    };

    std::string name;   // what the file is, for the test's rows
    std::string format; // "JPEG", "PNG", ...
    std::string path;
    Outcome outcome = Outcome::Empty;
    // Keeps a decoder working until it is stopped, rather than failing at once.
    bool spins = false;
    // The good picture that follows it.
    std::string goodPath;
    QColor goodColour;
};

class HostilePictures {
public:
    HostilePictures();
    ~HostilePictures();
    HostilePictures(const HostilePictures&) = delete;
    HostilePictures& operator=(const HostilePictures&) = delete;

    // The folder to show: a good picture of every format first, then the
    // cases, each with its good picture after it.
    const std::string& folder() const { return m_folder; }
    // The good pictures at the start, one of every format, in order.
    const std::vector<std::string>& warmUp() const { return m_warmUp; }
    const std::vector<HostileCase>& cases() const { return m_cases; }
    // Every file of the folder in the order the show has them.
    std::vector<std::string> slides() const;

private:
    void add(const std::string& format, const std::string& name, HostileCase::Outcome outcome,
             const std::string& suffix, const QByteArray& bytes, bool spins = false);
    void addTool(const std::string& format, const char* tool, const std::string& suffix);
    void build();

    std::string m_root;
    std::string m_folder;
    std::vector<std::string> m_warmUp;
    std::vector<HostileCase> m_cases;
};

} // namespace corpus
