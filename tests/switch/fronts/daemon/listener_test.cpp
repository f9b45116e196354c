// The switch's listening socket in its place: ready there with the mode the
// settings ask for and nothing else left in the folder, a second switch
// refused beside it, and gone when it closes.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(Places, ListenerPlace,
                         ::testing::Values(Place{"the owner's", "7F", false, 0600},
                                           Place{"a group's", "7F", true, 0660},
                                           Place{"the longest name", "", false, 0600}),
                         [](const ::testing::TestParamInfo<Place>& place) {
                             return std::string(place.index == 0 ? "Owner" : place.index == 1 ? "Group" : "LongestName");
                         });

}  // namespace
