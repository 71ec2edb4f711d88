// Natural-order comparison, its sort keys, and a folder's sort by them.

#include "platform/naturalorder.h"

#include <algorithm>
#include <cstdint>

namespace platform {

namespace {

inline bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

inline unsigned char fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

inline int sign(long long v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

} // namespace

int naturalCompare(std::string_view a, std::string_view b) {
    const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
    const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
    const std::size_t na = a.size();
    const std::size_t nb = b.size();
    std::size_t i = 0;
    std::size_t j = 0;
    // The first difference in leading zeros between runs of equal value; it
    // only decides once everything else has come out equal.
    int runLengthTie = 0;

    while (i < na && j < nb) {
        if (isDigit(pa[i]) && isDigit(pb[j])) {
            std::size_t si = i;
            std::size_t sj = j;
            while (si < na && pa[si] == '0') {
                ++si;
            }
            while (sj < nb && pb[sj] == '0') {
                ++sj;
            }
            std::size_t ei = si;
            std::size_t ej = sj;
            while (ei < na && isDigit(pa[ei])) {
                ++ei;
            }
            while (ej < nb && isDigit(pb[ej])) {
                ++ej;
            }
            // Without leading zeros, the longer run is the larger number, and
            // runs of one length compare digit by digit: no overflow however
            // long the run.
            const std::size_t la = ei - si;
            const std::size_t lb = ej - sj;
            if (la != lb) {
                return la < lb ? -1 : 1;
            }
            for (std::size_t k = 0; k < la; ++k) {
                if (pa[si + k] != pb[sj + k]) {
                    return pa[si + k] < pb[sj + k] ? -1 : 1;
                }
            }
            if (runLengthTie == 0 && ei - i != ej - j) {
                runLengthTie = (ei - i) < (ej - j) ? -1 : 1;
            }
            i = ei;
            j = ej;
            continue;
        }
        // A digit against any other byte: the byte values decide, which keeps
        // every number on the same side of a given character.
        const unsigned char ca = fold(pa[i]);
        const unsigned char cb = fold(pb[j]);
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < na) {
        return 1;
    }
    if (j < nb) {
        return -1;
    }
    if (runLengthTie != 0) {
        return runLengthTie;
    }
    return sign(a.compare(b));
}

// A run of digits becomes a digit (so that against any other byte it stands
// as its digits would), the length of the run without its leading zeros,
// then those digits: the length decides before the digits, as above. Lengths
// below 255 take one byte, longer ones 255 and eight bytes, most significant
// first, so that no key is read past the run it belongs to.
void appendNaturalKey(std::string& out, std::string_view name) {
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t n = name.size();
    std::size_t i = 0;
    while (i < n) {
        if (!isDigit(p[i])) {
            out += static_cast<char>(fold(p[i]));
            ++i;
            continue;
        }
        while (i < n && p[i] == '0') {
            ++i;
        }
        const std::size_t start = i;
        while (i < n && isDigit(p[i])) {
            ++i;
        }
        const std::size_t length = i - start;
        out += '0';
        if (length < 255) {
            out += static_cast<char>(length);
        } else {
            out += static_cast<char>(255);
            for (int shift = 56; shift >= 0; shift -= 8) {
                out += static_cast<char>((static_cast<std::uint64_t>(length) >> shift) & 0xff);
            }
        }
        out.append(name.substr(start, length));
    }
}

// In natural order, by keys made once a name rather than naturalCompare at
// each of the sort's comparisons; the keys' first eight bytes, held as a
// number, decide most of them without a look at the rest.
void sortNaturally(std::vector<FolderEntry>& entries) {
    struct Item {
        std::uint64_t head;
        std::size_t offset;
        std::size_t size;
        std::size_t index;
    };
    std::string keys;
    keys.reserve(entries.size() * 16);
    std::vector<Item> items;
    items.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t offset = keys.size();
        appendNaturalKey(keys, entries[i].name);
        std::uint64_t head = 0;
        for (std::size_t k = offset; k < offset + 8; ++k) {
            head = (head << 8) | (k < keys.size() ? static_cast<unsigned char>(keys[k]) : 0u);
        }
        items.push_back({head, offset, keys.size() - offset, i});
    }
    const std::string_view all = keys;
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.head != b.head) {
            return a.head < b.head;
        }
        const int byKey = all.substr(a.offset, a.size).compare(all.substr(b.offset, b.size));
        return byKey != 0 ? byKey < 0 : naturalLess(entries[a.index].name, entries[b.index].name);
    });
    std::vector<FolderEntry> sorted;
    sorted.reserve(entries.size());
    for (const Item& item : items) {
        sorted.push_back(std::move(entries[item.index]));
    }
    entries = std::move(sorted);
}

} // namespace platform
