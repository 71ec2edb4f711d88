#pragma once

#include <string>
#include <vector>

// Puts paths in the natural order of their file names (img2 before img10),
// whatever folders they are in; names alike keep to the natural order of
// their whole paths, so the order is the same on every run.
void sortByFileName(std::vector<std::string>& paths);
