// Writes the hostile pictures that keep a decoder busy until it is stopped
// (those of tests/corpus/hostilepictures marked as spinning) into a folder,
// for a show of the real binary to meet them:
//
//     hostile_spinners FOLDER
//
// Prints each file's name.

#include "corpus/hostilepictures.h"

#include <QGuiApplication>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const corpus::HostilePictures pictures;
    const std::filesystem::path folder(argv[1]);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    int n = 0;
    for (const corpus::HostileCase& c : pictures.cases()) {
        if (!c.spins) {
            continue;
        }
        const std::filesystem::path from(c.path);
        const std::filesystem::path to =
            folder / ("spin" + std::to_string(++n) + from.extension().string());
        if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                        error)) {
            std::fprintf(stderr, "cannot copy %s: %s\n", c.path.c_str(), error.message().c_str());
            return 1;
        }
        std::printf("%s\t%s\n", to.filename().c_str(), c.name.c_str());
    }
    return n > 0 ? 0 : 1;
}
