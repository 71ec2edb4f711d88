#pragma once

namespace platform::confinement {

// Once a helper has loaded and warmed up every library it will use: the
// pages of the libraries and other files it maps read-only that the start-up
// brought in are let go. They are the same as on disk, so whatever its work
// needs of them comes back from the page cache on first use; the rest (the
// code of the formats a show does not have, the libraries' start-up) stops
// counting against the process. Reads /proc, so before lockDown().
void releaseStartUpPages();

} // namespace platform::confinement
