// `veltrin --demo` as a user starts it: the demo image found beside the
// program, the disk image made on first use in the user's data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launch.h"
#include "process.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string MADE_PREFIX = "made the demo's disk image ";
const std::string HEADLESS = "no display: running headless, Ctrl+C ends the run\n";

// Runs program --demo with the given arguments and environment, headless
// (no display), until the demo is ready.
process_result run_demo(const std::string &program, std::vector<std::string> args, std::vector<std::string> env) {
    args.insert(args.begin(), {program, "--demo"});
    env.insert(env.end(), {"DISPLAY=", "WAYLAND_DISPLAY="});
    return run_process(args, {.timeout_s = 30 * BUILD_SLOWDOWN, .env = env, .kill_when_printed = "\nready\n"});
}

// The program and its demo laid out in dir as an install lays them out; each
// test has its own, so that parallel runs do not share the demo's wrapper.
std::string install_copy(const temp_dir &dir) {
    fs::create_directories(dir.file("bin"));
    fs::create_directories(dir.file("share/veltrin"));
    fs::copy_file(veltrin_binary(), dir.file("bin/veltrin"));
    fs::copy_file(VELTRIN_DEMO_IMAGE, dir.file("share/veltrin/demo.bin"));
    return dir.file("bin/veltrin");
}

bool reached_ready(const process_result &r) { return r.out.find("\nready\n") != std::string::npos; }

}  // namespace

TEST(LaunchDemo, FirstRunMakesTheDiskInTheDataFolderAndLaterRunsKeepIt) {
    temp_dir dir;
    std::string veltrin = install_copy(dir);
    std::string disk = dir.file("data/veltrin/demo-disk.img");
    process_result first = run_demo(veltrin, {}, {"XDG_DATA_HOME=" + dir.file("data")});
    EXPECT_TRUE(reached_ready(first)) << first.out << first.err;
    EXPECT_EQ(first.err, MADE_PREFIX + disk + "\n" + HEADLESS);
    ASSERT_EQ(fs::file_size(disk), LAUNCH_DEMO_DISK_BYTES);

    // A disk of the user's own size and content is used as it is.
    std::vector<uint8_t> own(3 * 512, 0x5A);
    write_bytes(disk, own);
    process_result second = run_demo(veltrin, {}, {"XDG_DATA_HOME=" + dir.file("data")});
    EXPECT_TRUE(reached_ready(second)) << second.out << second.err;
    EXPECT_EQ(second.err, HEADLESS);
    EXPECT_EQ(read_bytes(disk), own);
}

TEST(LaunchDemo, DataFolderFollowsTheXdgRules) {
    temp_dir dir;
    std::string veltrin = install_copy(dir);
    const struct {
        const char *name;
        std::vector<std::string> env;
        std::string disk;
    } cases[] = {
        {"XDG_DATA_HOME", {"XDG_DATA_HOME=" + dir.file("xdg"), "HOME=" + dir.file("home")},
         dir.file("xdg/veltrin/demo-disk.img")},
        {"unset: HOME", {"XDG_DATA_HOME=", "HOME=" + dir.file("home")}, dir.file("home/.local/share/veltrin/demo-disk.img")},
        {"relative: ignored", {"XDG_DATA_HOME=relative", "HOME=" + dir.file("home2")},
         dir.file("home2/.local/share/veltrin/demo-disk.img")},
    };
    for (const auto &c : cases) {
        process_result r = run_demo(veltrin, {}, c.env);
        EXPECT_TRUE(reached_ready(r)) << c.name << r.err;
        EXPECT_EQ(r.err, MADE_PREFIX + c.disk + "\n" + HEADLESS) << c.name;
        EXPECT_TRUE(fs::is_regular_file(c.disk)) << c.name;
    }
}

TEST(LaunchDemo, GivenDiskAndScreenChoiceAreKept) {
    temp_dir dir;
    std::string veltrin = install_copy(dir);
    std::string disk = dir.write("mine.img", std::vector<uint8_t>(512 * 64));
    process_result r = run_demo(veltrin, {"--noscreen", "--disk", disk}, {"XDG_DATA_HOME=" + dir.file("data")});
    EXPECT_TRUE(reached_ready(r)) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(dir.file("data")));
}

TEST(LaunchDemo, RefusalsAreOneLine) {
    temp_dir dir;
    std::string veltrin = install_copy(dir);
    temp_dir lone_dir;
    fs::create_directories(lone_dir.file("bin"));
    std::string lone = lone_dir.file("bin/veltrin");
    fs::copy_file(veltrin_binary(), lone);
    process_result missing = run_demo(lone, {}, {"XDG_DATA_HOME=" + dir.file("data")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "cannot find the demo image in " + lone_dir.file("share/veltrin") + "\n");
    EXPECT_FALSE(fs::exists(dir.file("data")));

    // A file where the data folder should be.
    dir.write("blocked", {1});
    process_result blocked = run_demo(veltrin, {}, {"XDG_DATA_HOME=" + dir.file("blocked")});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.err, "cannot make the demo's disk image " + dir.file("blocked/veltrin/demo-disk.img") + "\n");

    process_result homeless = run_demo(veltrin, {}, {"XDG_DATA_HOME=", "HOME="});
    EXPECT_EQ(homeless.status, 1);
    EXPECT_EQ(homeless.err, "cannot make the demo's disk image: neither XDG_DATA_HOME nor HOME is set\n");
}
