#pragma once

// The MIME database's file-name patterns, read from its globs2 files, and the
// glob matching they need: what tells the file-type cache which names it may
// answer from a suffix alone.

#include "platform/qt/files/asciitext.h"

#include <array>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace platform::qt {

// Glob matching of a lower-cased name against a lower-cased pattern: "*",
// "?" (a whole UTF-8 sequence, as the database matches text) and bracket
// classes.
bool globMatches(std::string_view pattern, std::string_view name);

// What the MIME database's name patterns say about names beyond a plain
// "*.ext". Asking the database costs microseconds a name (tens of them for a
// name without a dot), so most answers come from a cache keyed by the
// lower-cased last suffix; that is exact for every name that no other kind of
// pattern can match. This filter knows those other patterns, read from the
// same globs2 files the database is built from, and sends the few names they
// may match to the database itself. It may know more patterns than the
// database uses (that only costs time), never fewer.
class GlobFilter {
public:
    // False when some part of the database could not be read as globs2: then
    // nothing is known beyond the suffix cache.
    bool complete() const { return m_complete; }

    // Reads the patterns of every MIME folder the desktop has.
    void load();

    // Whether a pattern other than "*.ext" may match this lower-cased name;
    // dot is the position of its last dot, or npos.
    bool mayMatchOtherPattern(std::string_view name, std::size_t dot) const;

private:
    // "weight:type:pattern[:flags]"
    void addLine(const std::string& line);

    void add(std::string pattern, bool caseSensitive);

    void addExact(std::string name);

    // A pattern with wildcards, and its longest run of plain characters,
    // which a matching name must hold somewhere, and its first byte when that
    // is plain, which a matching name must begin with: most names fail those.
    struct WildPattern {
        std::string pattern;
        std::string mustHold;
        char first = '\0';
    };

    void addWild(std::string pattern);

    bool m_complete = false;
    std::unordered_set<std::string, TextHash, std::equal_to<>>
        m_exact;                                            // "makefile", "cmakelists.txt"
    std::array<bool, 256> m_exactStarts{};                  // their first bytes
    std::set<std::string, std::less<>> m_exactCaseSuffixes; // "c" of "*.C" and "*.c"
    std::set<std::string, std::less<>> m_compound;          // "tar.gz", "svg.gz"
    std::size_t m_compoundParts = 0;
    std::vector<std::string> m_tails; // "~" of "*~"
    std::vector<WildPattern> m_wild;  // "readme*", "*.so.[0-9]*"
};

} // namespace platform::qt
