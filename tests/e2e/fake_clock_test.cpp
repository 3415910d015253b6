// The door under the tests' fake clock (libfaketime preloaded) starts from a program path of any
// length: in the sanitizer build it once hung at start-up unless its path was 30 to 46 bytes long.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/gamefix.h"
#include "support/run_detached.h"

namespace {

namespace fs = std::filesystem;

TEST(FakeClock, TheDoorStartsFromAProgramPathOfAnyLength)
{
    const std::vector<std::string> clock = gamefix_fake_clock("2026-06-18 12:00:00");
    if (clock.empty())
        GTEST_SKIP() << "libfaketime is missing (Debian package faketime)";
    std::string t = (fs::temp_directory_path() / "tw-clock-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    const fs::path top = t;
    struct cleanup {
        fs::path p;
        ~cleanup() { std::error_code ec; fs::remove_all(p, ec); }
    } gone{top};
    int tried = 0;
    for (size_t length : {23u, 28u, 38u, 48u, 64u, 101u, 140u}) {
        // top/ddd.../tw, padded to the length wanted.
        const size_t bare = top.string().size() + 4;
        if (length <= bare)
            continue;
        const fs::path dir = top / std::string(length - bare, 'd');
        const fs::path door = dir / "tw";
        ASSERT_EQ(door.string().size(), length);
        fs::create_directories(dir);
        fs::copy_file(TW_DOOR_BIN, door);
        std::vector<std::string> env = clock;
        env.push_back("TZ=UTC");
        const run_result r = run_detached({door.string(), "--version"}, "", 30000, env);
        EXPECT_EQ(r.status, 0) << "program path of " << length << " bytes: " << r.output;
        EXPECT_EQ(r.output.rfind("tumbleweed ", 0), 0u) << r.output;
        tried++;
    }
    EXPECT_GE(tried, 4) << "the temporary directory's path is too long to try short paths";
}

}  // namespace
