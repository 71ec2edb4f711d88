// Where a helper or a module is looked for: beside the running program as
// installed, or in the build tree for a program inside it; and that a module,
// installed readable but not executable as shared libraries are, is found
// only when asked for as one.

#include "platform/channel/spawn.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path self() {
    return fs::canonical("/proc/self/exe");
}

class HelperPath : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/helperpath.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        make("helper", fs::perms::owner_all);
        make("module.so", fs::perms::owner_read | fs::perms::owner_write);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    void make(const std::string& name, fs::perms mode) {
        std::ofstream(m_dir / name) << "x";
        fs::permissions(m_dir / name, mode);
    }
    // name as the installed program would name it: relative to its folder.
    std::string fromBin(const std::string& name) const {
        return fs::relative(m_dir / name, self().parent_path()).string();
    }

    fs::path m_dir;
};

TEST_F(HelperPath, InstalledBesideTheProgramByWhatItMustBe) {
    const std::string folder = self().parent_path().string() + "/";
    EXPECT_EQ(platform::channel::helperPath(fromBin("helper").c_str(), "/nonexistent", ""),
              folder + fromBin("helper"));
    // A shared library is not executable: a helper's check passes it over.
    EXPECT_EQ(platform::channel::helperPath(fromBin("module.so").c_str(), "/nonexistent", ""), "");
    EXPECT_EQ(platform::channel::helperPath(fromBin("module.so").c_str(), "/nonexistent", "", R_OK),
              folder + fromBin("module.so"));
    EXPECT_EQ(platform::channel::helperPath(fromBin("absent").c_str(), "/nonexistent", "", R_OK),
              "");
}

TEST_F(HelperPath, TheBuildTreesOnlyForAProgramInsideIt) {
    const std::string module = (m_dir / "module.so").string();
    const std::string buildDir = self().parent_path().parent_path().string();
    EXPECT_EQ(platform::channel::helperPath("absent", buildDir.c_str(), module.c_str(), R_OK),
              module);
    EXPECT_EQ(platform::channel::helperPath("absent", buildDir.c_str(), module.c_str()), "");
    // A program outside the given build tree never takes what a build left.
    EXPECT_EQ(platform::channel::helperPath("absent", m_dir.c_str(), module.c_str(), R_OK), "");
}

} // namespace
