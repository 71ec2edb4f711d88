#pragma once

#include <initializer_list>
#include <string_view>

namespace platform::confinement {

// Once a helper has loaded and warmed up every library it will use: the
// pages of the libraries and other files it maps read-only that the start-up
// brought in are let go. They are the same as on disk, so whatever its work
// needs of them comes back from the page cache on first use; the rest (the
// code of the formats a show does not have, the libraries' start-up) stops
// counting against the process.
//
// kept: the start of the file names (libQt6Gui, libjpeg) whose pages stay,
// for the libraries that the helper's next work surely needs, so that work
// does not wait for them to come back. mappings: the helper's list of its
// mappings from openOwnMappings(), read again from its start and closed; -1
// to open it here, which a helper can do only before lockDown(). which: every file, or
// only the shared libraries, which are never unmapped once loaded: the one
// choice while other threads may map and unmap files, since a range let go
// of after its file is unmapped could by then hold another thread's memory.
enum class Mapped { AnyFile, LibrariesOnly };
void releaseStartUpPages(std::initializer_list<std::string_view> kept = {}, int mappings = -1,
                         Mapped which = Mapped::AnyFile);

// The process's own list of mappings (/proc/self/smaps), opened while it
// still may, for releaseStartUpPages() after lockDown(): between two pieces
// of work rather than on the way to the first. -1 when it cannot be opened.
int openOwnMappings();

} // namespace platform::confinement
