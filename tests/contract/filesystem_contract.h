#pragma once

// What every FileSystem promises, as cases run over each implementation: the
// double the logic's tests walk and the real one the application walks. A
// rig gives the file system under test and lays out a tree for it:
//
//   platform::FileSystem& files();
//   void add(std::string_view line);     // "a/b.jpg", "a/empty/", "a/l -> ../b"
//   void lock(std::string_view relative); // the folder can no longer be listed
//   std::string path(std::string_view relative = {});
//   // check() runs with the rights of an ordinary user; it must give true.
//   void expectAsUser(const std::function<bool()>& check);

#include "platform/filesystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace contract {

template <typename Rig> class FileSystemContract : public ::testing::Test {
protected:
    void layOut(std::initializer_list<std::string_view> lines) {
        for (auto line : lines) {
            rig.add(line);
        }
    }
    platform::FolderListing list(std::string_view relative = {}) {
        return rig.files().listFolder(rig.path(relative));
    }
    std::vector<std::string> names(std::string_view relative = {}) {
        std::vector<std::string> out;
        for (const auto& entry : list(relative).entries) {
            out.push_back(entry.name);
        }
        return out;
    }
    platform::EntryKind kindOf(std::string_view folder, std::string_view name) {
        for (const auto& entry : list(folder).entries) {
            if (entry.name == name) {
                return entry.kind;
            }
        }
        ADD_FAILURE() << name << " is not listed in " << folder;
        return platform::EntryKind::Unknown;
    }

    Rig rig;
};

TYPED_TEST_SUITE_P(FileSystemContract);

// Digits by their value, letters without case, byte order between names that
// are otherwise equal; hidden entries listed, "." and ".." not.
TYPED_TEST_P(FileSystemContract, ListsInNaturalOrder) {
    this->layOut({"d/img10.jpg", "d/img2.jpg", "d/IMG3.JPG", "d/img02.jpg", "d/b\xff.jpg",
                  "d/a.txt", "d/B.txt", "d/.hidden", "d/sub/", "d/Img2.jpg", "d/x9y10", "d/x9y9"});
    EXPECT_THAT(this->names("d"),
                ::testing::ElementsAre(".hidden", "a.txt", "B.txt", "b\xff.jpg", "Img2.jpg",
                                       "img2.jpg", "img02.jpg", "IMG3.JPG", "img10.jpg", "sub",
                                       "x9y9", "x9y10"));
}

TYPED_TEST_P(FileSystemContract, ListingTellsFoldersFromFilesAndLeavesLinksToBeAsked) {
    this->layOut({"d/file.jpg", "d/folder/", "d/toFolder -> folder", "d/toFile -> file.jpg"});
    const platform::FolderListing listing = this->list("d");
    EXPECT_TRUE(listing.readable);
    EXPECT_EQ(listing.entries.size(), 4U);
    using platform::EntryKind;
    EXPECT_THAT(this->kindOf("d", "file.jpg"),
                ::testing::AnyOf(EntryKind::NotFolder, EntryKind::Unknown));
    EXPECT_THAT(this->kindOf("d", "folder"),
                ::testing::AnyOf(EntryKind::Folder, EntryKind::Unknown));
    // A link must be asked after: what it leads to is not the link's kind.
    EXPECT_EQ(this->kindOf("d", "toFolder"), EntryKind::Unknown);
    EXPECT_EQ(this->kindOf("d", "toFile"), EntryKind::Unknown);
}

TYPED_TEST_P(FileSystemContract, WhatCannotBeListedIsNotReadableAndEmpty) {
    this->layOut({"file.jpg", "empty/", "dangling -> nowhere"});
    for (const char* relative : {"missing", "file.jpg", "dangling", "missing/below"}) {
        const platform::FolderListing listing = this->list(relative);
        EXPECT_FALSE(listing.readable) << relative;
        EXPECT_TRUE(listing.entries.empty()) << relative;
    }
    const platform::FolderListing empty = this->list("empty");
    EXPECT_TRUE(empty.readable);
    EXPECT_TRUE(empty.entries.empty());
}

TYPED_TEST_P(FileSystemContract, AnUnreadableFolderIsNotReadable) {
    this->layOut({"shut/inside.jpg", "open/x.jpg"});
    this->rig.lock("shut");
    platform::FileSystem& files = this->rig.files();
    const std::string shut = this->rig.path("shut");
    const std::string open = this->rig.path("open");
    this->rig.expectAsUser([&] {
        const platform::FolderListing locked = files.listFolder(shut);
        const platform::FolderListing readable = files.listFolder(open);
        return !locked.readable && locked.entries.empty() && readable.readable &&
               readable.entries.size() == 1;
    });
}

// A folder met again through a link is known by the same identity; two
// folders are not.
TYPED_TEST_P(FileSystemContract, AFolderKeepsItsIdentityThroughALink) {
    this->layOut({"a/x.jpg", "b/y.jpg", "c/alias -> ../a"});
    const platform::FolderListing a = this->list("a");
    const platform::FolderListing viaLink = this->list("c/alias");
    const platform::FolderListing b = this->list("b");
    ASSERT_TRUE(viaLink.readable);
    EXPECT_EQ(viaLink.id, a.id);
    EXPECT_FALSE(a.id == b.id);
    EXPECT_THAT(this->names("c/alias"), ::testing::ElementsAre("x.jpg"));
}

TYPED_TEST_P(FileSystemContract, ExistenceFollowsALinkAtTheEnd) {
    this->layOut({"f.jpg", "d/", "toD -> d", "toF -> f.jpg", "dangling -> nowhere"});
    struct Case {
        const char* relative;
        bool exists;
        bool isFolder;
    } const cases[] = {{"f.jpg", true, false},       {"d", true, true},
                       {"toD", true, true},          {"toF", true, false},
                       {"dangling", false, false},   {"missing", false, false},
                       {"f.jpg/below", false, false}};
    for (const Case& c : cases) {
        bool isFolder = !c.isFolder;
        EXPECT_EQ(this->rig.files().fileExists(this->rig.path(c.relative), &isFolder), c.exists)
            << c.relative;
        EXPECT_EQ(isFolder, c.isFolder) << c.relative;
        EXPECT_EQ(this->rig.files().fileExists(this->rig.path(c.relative), nullptr), c.exists)
            << c.relative;
    }
}

// Judged by the name alone: the file need not exist.
TYPED_TEST_P(FileSystemContract, TypesGoByTheNameAlone) {
    struct Case {
        const char* name;
        bool image;
        bool mp3;
    } const cases[] = {{"a.jpg", true, false},  {"b.JPEG", true, false},  {"c.png", true, false},
                       {"d.gif", true, false},  {"e.tif", true, false},   {"f.webp", true, false},
                       {"g.svg", true, false},  {"h.mp3", false, true},   {"i.MP3", false, true},
                       {"j.ogg", false, false}, {"k.flac", false, false}, {"l.wav", false, false},
                       {"m.txt", false, false}, {"noext", false, false}};
    platform::FileSystem& files = this->rig.files();
    for (const Case& c : cases) {
        const std::string type = files.typeOfFile(this->rig.path(std::string("nowhere/") + c.name));
        EXPECT_EQ(files.typeConformsTo(type, platform::kTypeImage), c.image) << c.name;
        EXPECT_EQ(files.typeConformsTo(type, platform::kTypeMp3), c.mp3) << c.name;
        if (!c.image && !c.mp3) {
            continue;
        }
        EXPECT_FALSE(type.empty()) << c.name;
    }
    EXPECT_EQ(files.typeOfFile(this->rig.path("nowhere/noext")), "");
}

REGISTER_TYPED_TEST_SUITE_P(FileSystemContract, ListsInNaturalOrder,
                            ListingTellsFoldersFromFilesAndLeavesLinksToBeAsked,
                            WhatCannotBeListedIsNotReadableAndEmpty,
                            AnUnreadableFolderIsNotReadable, AFolderKeepsItsIdentityThroughALink,
                            ExistenceFollowsALinkAtTheEnd, TypesGoByTheNameAlone);

} // namespace contract
