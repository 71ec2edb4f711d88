#pragma once

// Keeps Qt's image-format plugins out of the application process.

namespace platform::qt {

// From now on this process loads none of Qt's image-format plugins but the
// SVG one (the window's icon): pictures are the decoder process's business.
// Qt would otherwise load every one of them, and the decoder libraries behind
// them, the first time it reads one of its own PNG icons, asking each plugin
// in turn whether it reads PNG before it uses its own reader.
void refuseImagePlugins();

} // namespace platform::qt
