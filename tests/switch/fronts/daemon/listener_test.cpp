// The switch's listening socket in its place: ready there with the mode the
// settings ask for and nothing else left in the folder, a second switch
// refused beside it, and gone when it closes; a folder another user owns or
// others may write in refused, naming its owner and mode.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "switch/fronts/daemon/listener.h"
#include "switch/fronts/resident/hello.h"

namespace {

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    ::closedir(d);
    return names;
}

struct Place {
    const char* what;
    std::string name;  // below the test's folder
    bool shared;
    mode_t mode;
};

class ListenerPlace : public ::testing::TestWithParam<Place> {
protected:
    void SetUp() override {
        char folder[] = "/tmp/kvx-listener-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        dir = folder;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

TEST_P(ListenerPlace, TheSocketIsReadyInItsPlaceAndGoneAfter) {
    // A name near the longest a socket may have leaves no room for a
    // second name beside it; that must work as well.
    std::string name = GetParam().name;
    if (name.empty()) name = std::string(107 - dir.size() - 1, 's');
    const std::string path = dir + "/" + name;
    kvx::Listener listener;
    std::string error;
    ASSERT_TRUE(listener.open(path, GetParam().shared, error)) << GetParam().what << ": " << error;
    EXPECT_EQ(namesIn(dir), std::set<std::string>{name}) << GetParam().what;
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, GetParam().mode) << GetParam().what;
    const int fd = kvx::connectTo(path);
    EXPECT_GE(fd, 0) << GetParam().what << ": the socket takes connections";
    if (fd >= 0) ::close(fd);

    kvx::Listener second;
    EXPECT_FALSE(second.open(path, GetParam().shared, error));
    EXPECT_NE(error.find("already running"), std::string::npos) << error;
    EXPECT_EQ(namesIn(dir), std::set<std::string>{name}) << "the refused one left nothing";

    listener.close();
    EXPECT_TRUE(namesIn(dir).empty()) << GetParam().what;
}

TEST(ListenerPlaceFree, APlaceIsToldFreeOrTakenBeforeAnythingIsOpened) {
    char scratch[] = "/tmp/kvx-listener-XXXXXX";
    ASSERT_NE(::mkdtemp(scratch), nullptr);
    const std::string dir = scratch;
    struct Case {
        const char* name;
        void (*make)(const std::string& path, kvx::Listener& live);
        bool free;
        const char* reason;      // in the error when taken
        bool leftThere;          // what was at the place is still there after
    };
    const Case cases[] = {
        {"nothing there", [](const std::string&, kvx::Listener&) {}, true, "", false},
        {"a live switch",
         [](const std::string& path, kvx::Listener& live) {
             std::string e;
             ASSERT_TRUE(live.open(path, false, e)) << e;
         },
         false, "a switch is already running at", true},
        {"a stale socket",
         [](const std::string& path, kvx::Listener&) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
             ::close(fd);
         },
         true, "", true},
        {"a regular file", [](const std::string& path, kvx::Listener&) { ::close(::creat(path.c_str(), 0600)); },
         false, "exists and is not a socket", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir + "/" + std::to_string(&c - cases);
        const std::string path = folder + "/7F";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        kvx::Listener live;
        c.make(path, live);
        std::string error;
        EXPECT_EQ(kvx::Listener::placeFree(path, error), c.free) << error;
        if (!c.free) {
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info) == 0, c.leftThere);
    }
    std::string error;
    EXPECT_TRUE(kvx::Listener::placeFree(dir + "/made/7F", error)) << error;
    struct stat info {};
    EXPECT_EQ(::lstat((dir + "/made").c_str(), &info), 0) << "the folder is made";
    std::system(("rm -rf '" + dir + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(Places, ListenerPlace,
                         ::testing::Values(Place{"the owner's", "7F", false, 0600},
                                           Place{"a group's", "7F", true, 0660},
                                           Place{"the longest name", "", false, 0600}),
                         [](const ::testing::TestParamInfo<Place>& place) {
                             return std::string(place.index == 0 ? "Owner" : place.index == 1 ? "Group" : "LongestName");
                         });

// A folder made beforehand by someone else, or open for others to write:
// whoever can write there can put a fake switch in the socket's place.
struct Folder {
    const char* what;
    mode_t mode;
    bool otherOwner;  // given to another user (needs root)
    const char* told;  // what the refusal must name
};

class ListenerFolder : public ::testing::TestWithParam<Folder> {
protected:
    void SetUp() override {
        char folder[] = "/tmp/kvx-listener-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        dir = folder;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

TEST_P(ListenerFolder, AFolderOthersControlIsRefused) {
    const Folder& f = GetParam();
    if (f.otherOwner && ::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    const std::string folder = dir + "/run";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    if (f.otherOwner) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), f.mode), 0);
    kvx::Listener listener;
    std::string error;
    EXPECT_FALSE(listener.open(folder + "/7F", false, error)) << f.what;
    EXPECT_NE(error.find(f.told), std::string::npos) << f.what << ": " << error;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(f.mode));
    EXPECT_NE(error.find(std::string("mode ") + mode), std::string::npos) << f.what << ": " << error;
    EXPECT_TRUE(namesIn(folder).empty()) << f.what << ": nothing is made in it";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ListenerFolder,
    ::testing::Values(Folder{"ours, open to all", 0777, false, "others may write"},
                      Folder{"ours, sticky and open to all", 01777, false, "others may write"},
                      Folder{"ours, the group writes", 0770, false, "others may write"},
                      Folder{"another's, open to all", 0777, true, "uid 65534"},
                      Folder{"another's, sticky", 01777, true, "uid 65534"},
                      Folder{"another's, read by all", 0755, true, "uid 65534"}),
    [](const ::testing::TestParamInfo<Folder>& f) { return "Case" + std::to_string(f.index); });

TEST(ListenerFolderOwn, AFolderOfOursThatOthersOnlyEnterIsUsed) {
    char made[] = "/tmp/kvx-listener-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string folder = std::string(made) + "/run";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);  // as the system service's is made
    kvx::Listener listener;
    std::string error;
    EXPECT_TRUE(listener.open(folder + "/7F", true, error)) << error;
    listener.close();
    std::system((std::string("rm -rf '") + made + "'").c_str());
}

}  // namespace
