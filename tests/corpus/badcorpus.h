#pragma once

// A picture folder and a music folder full of what real folders hold by
// accident: broken, empty and mislabelled files, special files, odd links,
// odd names, extreme paths and trees. Made in a temporary folder at run time
// and removed again; each case says what the show and the playlist are to
// make of it.

#include <QColor>

#include <string>
#include <vector>

namespace corpus {

enum class Side { Picture, Track };

enum class Outcome {
    Shown,   // a slide with the picture on it
    Empty,   // a slide that is black only
    Played,  // a track that sounds for its length
    Skipped, // a track passed over at once
    Either,  // partly readable: whatever the decoder makes of it, so long as the show goes on
    Absent,  // not in the list at all
};

struct Case {
    std::string name; // printable, for the test's rows
    Side side = Side::Picture;
    // The paths the walk reaches for this case, as it builds them; for an
    // Absent case, the paths that must not be listed.
    std::vector<std::string> paths;
    Outcome outcome = Outcome::Shown;
};

class BadCorpus {
public:
    // The colour of every good picture; the good tracks are 1 s tones.
    static inline const QColor kPictureColour = QColor(220, 30, 30);
    static constexpr double kTrackSeconds = 1.0;

    BadCorpus();
    ~BadCorpus();
    BadCorpus(const BadCorpus&) = delete;
    BadCorpus& operator=(const BadCorpus&) = delete;

    const std::string& root() const { return m_root; }
    std::string pictures() const { return m_root + "/pictures"; }
    std::string music() const { return m_root + "/music"; }
    const std::vector<Case>& cases() const { return m_cases; }

    // Every path that the walk is to list, in the order of the cases.
    std::vector<std::string> listed(Side side) const;

    // Removes the files that go between the walk and their turn. Call right
    // after Play All.
    void removeAfterWalk();

    // The unreadable cases are unreadable only to a user other than root:
    // run the show with this file system user id.
    static constexpr unsigned kUnprivilegedUid = 65534; // nobody

private:
    void add(Side side, std::string name, Outcome outcome, std::vector<std::string> paths);
    void buildPictures();
    void buildMusic();

    std::string m_root;
    std::vector<Case> m_cases;
    std::vector<std::string> m_removeAfterWalk;
};

} // namespace corpus
