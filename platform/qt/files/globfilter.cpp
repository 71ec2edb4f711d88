// Reading the globs2 files and matching names against their patterns.

#include "platform/qt/files/globfilter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <fstream>

namespace platform::qt {

namespace {

bool hasWildcard(std::string_view pattern) {
    return pattern.find_first_of("*?[") != std::string_view::npos;
}

// One character of a glob at p against the byte c: a literal, "?" or a
// bracket class. Advances p past it. "?" takes a whole UTF-8 sequence, as the
// database (which matches text, not bytes) would.
bool matchOne(std::string_view pattern, std::size_t& p, std::string_view name, std::size_t& s) {
    // Both positions must lie inside their texts. A closed class moves them even when it does not
    // match, so the caller passes copies and keeps them only on success.
    const auto c = static_cast<unsigned char>(name[s]);
    const char head = pattern[p];
    if (head == '?') {
        ++p;
        ++s;
        // A lead byte takes its continuation bytes (binary 10xxxxxx) along: for "é", bytes 0xc3
        // 0xa9, s moves by two.
        if (c >= 0xc0) {
            while (s < name.size() && (static_cast<unsigned char>(name[s]) & 0xc0) == 0x80) {
                ++s;
            }
        }
        return true;
    }
    if (head == '[') {
        std::size_t q = p + 1;
        const bool negate = q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^');
        if (negate) {
            ++q;
        }
        bool found = false;
        bool first = true;
        // A "]" right after the opening is a member and not the end: "[]a]" holds "]" and "a".
        for (; q < pattern.size() && (first || pattern[q] != ']'); first = false) {
            unsigned char low = static_cast<unsigned char>(pattern[q]);
            unsigned char high = low;
            // A "-" just before the closing "]" is a member, not a range: "[a-]" holds "a" and
            // "-".
            if (q + 2 < pattern.size() && pattern[q + 1] == '-' && pattern[q + 2] != ']') {
                high = static_cast<unsigned char>(pattern[q + 2]);
                q += 3;
            } else {
                ++q;
            }
            found = found || (c >= low && c <= high);
        }
        if (q < pattern.size()) { // a closed class
            p = q + 1;
            ++s;
            return found != negate;
        }
        // An unclosed "[" stands for itself.
    }
    if (head != static_cast<char>(c)) {
        return false;
    }
    ++p;
    ++s;
    return true;
}

} // namespace

// Goes through both texts once and, on a mismatch, returns to the last "*" and lets it take one
// byte more; earlier stars need no retry, as they already took the shortest text that fits. With
// "*ab" and "aab", the star first takes nothing, "b" fails against the second "a", then the star
// takes one "a" and the rest matches.
bool globMatches(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t s = 0;
    std::size_t starAt = std::string_view::npos;
    std::size_t resumeAt = 0;
    while (s < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = ++p;
            resumeAt = s;
            continue;
        }
        std::size_t np = p;
        std::size_t ns = s;
        if (p < pattern.size() && matchOne(pattern, np, name, ns)) {
            p = np;
            s = ns;
            continue;
        }
        if (starAt == std::string_view::npos) {
            return false;
        }
        p = starAt;
        s = ++resumeAt;
    }
    // The name is used up: stars left over match nothing, and any other rest of the pattern means
    // no match.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

void GlobFilter::load() {
    const QStringList folders =
        QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("mime"),
                                  QStandardPaths::LocateDirectory);
    // Without freedesktop.org.xml in any of them, Qt answers from a copy
    // built into it, which these files do not describe.
    m_complete = std::any_of(folders.begin(), folders.end(), [](const QString& folder) {
        return QFileInfo::exists(
            QDir(folder).filePath(QStringLiteral("packages/freedesktop.org.xml")));
    });
    for (const QString& folder : folders) {
        std::ifstream globs(
            QFile::encodeName(QDir(folder).filePath(QStringLiteral("globs2"))).toStdString());
        if (!globs) {
            // One folder without a readable globs2 is enough to make the filter incomplete;
            // typeOfFile() then relies on its suffix and name caches without asking
            // mayMatchOtherPattern().
            m_complete = false;
            continue;
        }
        std::string line;
        while (std::getline(globs, line)) {
            addLine(line);
        }
    }
}

bool GlobFilter::mayMatchOtherPattern(std::string_view name, std::size_t dot) const {
    if (name.empty()) {
        return false;
    }
    // Most names begin with a byte that no whole name does: no hash then.
    if (m_exactStarts[static_cast<unsigned char>(name[0])] && m_exact.find(name) != m_exact.end()) {
        return true;
    }
    // A tail holds no dot, so in a name that has one it can only lie within the last suffix, which
    // is the cache's key. Only names without a dot need the test here.
    if (dot == std::string_view::npos) {
        for (const std::string& tail : m_tails) {
            if (name.ends_with(tail)) {
                return true;
            }
        }
    } else if (!m_exactCaseSuffixes.empty() &&
               m_exactCaseSuffixes.find(name.substr(dot + 1)) != m_exactCaseSuffixes.end()) {
        return true;
    } else if (!m_compound.empty()) {
        // Walks left one dot at a time, from two parts up to the most that a known pattern has.
        // For "a.tar.gz" dot is 5, the next dot is at 1, and "tar.gz" is looked up. The pos > 0
        // test keeps pos - 1 from wrapping round.
        std::size_t pos = dot;
        for (std::size_t parts = 2; parts <= m_compoundParts && pos > 0; ++parts) {
            pos = name.rfind('.', pos - 1);
            if (pos == std::string_view::npos) {
                break;
            }
            if (m_compound.find(name.substr(pos + 1)) != m_compound.end()) {
                return true;
            }
        }
    }
    // The cheap tests come before the full match. A '\0' first rules nothing out and an empty
    // mustHold is found in every name, so patterns without a shortcut still reach globMatches().
    for (const WildPattern& wild : m_wild) {
        if ((wild.first == '\0' || wild.first == name[0]) &&
            name.find(wild.mustHold) != std::string_view::npos && globMatches(wild.pattern, name)) {
            return true;
        }
    }
    return false;
}

void GlobFilter::addLine(const std::string& line) {
    if (line.empty() || line[0] == '#') {
        return;
    }
    const std::size_t first = line.find(':');
    const std::size_t second =
        first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) {
        return;
    }
    std::string pattern = line.substr(second + 1);
    bool caseSensitive = false;
    // The last field counts as flags only when it holds nothing but "c", "s" and commas; otherwise
    // the colon belongs to the pattern. "*.C:cs" gives "*.C" with case sensitivity, while "a:b"
    // stays whole.
    if (const std::size_t flags = pattern.rfind(':'); flags != std::string::npos) {
        const std::string_view tail = std::string_view(pattern).substr(flags + 1);
        if (tail.find_first_not_of("cs,") == std::string_view::npos) {
            caseSensitive = tail.find("cs") != std::string_view::npos;
            pattern.resize(flags);
        }
    }
    // A "__NOGLOBS__" line is skipped and patterns read earlier stay, which can only send more
    // names to the database.
    if (pattern.empty() || pattern == "__NOGLOBS__") {
        return;
    }
    // Lower-cased even when case matters, because the names asked about arrive lower-cased.
    add(asciiLower(pattern), caseSensitive);
}

void GlobFilter::add(std::string pattern, bool caseSensitive) {
    // p looks into pattern's own bytes, so it must not be read once pattern has been moved on.
    const std::string_view p = pattern;
    if (p.find('.') == std::string_view::npos) {
        if (!hasWildcard(p)) {
            addExact(std::move(pattern));
        } else if (p[0] == '*' && !hasWildcard(p.substr(1))) {
            // "*~": the suffix cache covers it for names with a dot.
            m_tails.emplace_back(p.substr(1));
        } else {
            addWild(std::move(pattern));
        }
        return;
    }
    if (p.starts_with("*.")) {
        const std::string_view rest = p.substr(2);
        // A "*" in the rest can reach across a dot: "*.r*" matches "a.rb.txt", whose last suffix
        // is "txt". Such a pattern goes on to addWild().
        if (rest.find('.') == std::string_view::npos && rest.find('*') == std::string_view::npos) {
            // A plain suffix pattern: the cache's own case, unless its
            // letter case matters ("*.C" is C++, "*.c" is C).
            if (caseSensitive) {
                // Names with this suffix then go to the database in their own letter case; the
                // cache's lower-cased key would give "a.C" and "a.c" one answer.
                m_exactCaseSuffixes.emplace(rest);
            }
            return;
        }
        if (!hasWildcard(rest)) {
            m_compound.emplace(rest);
            // "tar.gz" has one dot and so two parts; the largest count bounds the walk in
            // mayMatchOtherPattern().
            const auto parts =
                static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '.')) + 1;
            m_compoundParts = std::max(m_compoundParts, parts);
            return;
        }
    } else if (!hasWildcard(p)) {
        addExact(std::move(pattern));
        return;
    }
    addWild(std::move(pattern));
}

void GlobFilter::addExact(std::string name) {
    // The name must not be empty; addLine() drops empty patterns before they get here.
    m_exactStarts[static_cast<unsigned char>(name[0])] = true;
    m_exact.insert(std::move(name));
}

void GlobFilter::addWild(std::string pattern) {
    std::string longest;
    std::string run;
    // Collects plain characters into run, which each wildcard ends, and keeps the longest.
    // "*.so.[0-9]*" gives ".so." and no first byte; "readme*" gives "readme" and "r".
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '*' || c == '?' || c == '[') {
            if (c == '[') {
                const std::size_t close = pattern.find(']', i + 2);
                if (close == std::string::npos) {
                    longest.clear(); // an unusual class: no shortcut
                    run.clear();
                    break;
                }
                i = close;
            }
            run.clear();
            continue;
        }
        run += c;
        if (run.size() > longest.size()) {
            longest = run;
        }
    }
    // Read before the next line moves pattern away.
    const char first = hasWildcard(pattern.substr(0, 1)) ? '\0' : pattern[0];
    m_wild.push_back({std::move(pattern), std::move(longest), first});
}

} // namespace platform::qt
