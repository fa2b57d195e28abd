/*
 * Fills the startup options for a demo run: it locates demo.bin from the path of the running
 * executable, picks or creates a disk image in the user's data folder, and falls back to headless
 * mode when neither display variable is set. launch_demo calls the helpers in that order and stops
 * at the first failure, whose reason is by then on stderr. The options receive raw pointers into
 * the strings of launch_paths, so that object must outlive them and its strings must stay
 * unchanged.
 */
#include "launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "files.h"

namespace fs = std::filesystem;

namespace {

// Where the demo image lies from the program's folder: installed, the data
// folder of the prefix; in a build tree, share/veltrin beside the program.
const char *const LAUNCH_DATA_DIRS[] = {VELTRIN_DATA_FROM_BIN, "share/veltrin"};

bool launch_find_image(std::string *image) {
    std::error_code error;
    // The link gives the executable's real path, so a start through a symlink or through PATH
    // still searches beside the binary itself.
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "cannot find the demo image: the program's own path is unknown\n");
        return false;
    }
    for (const char *dir : LAUNCH_DATA_DIRS) {
        fs::path candidate = (program.parent_path() / dir / "demo.bin").lexically_normal();
        if (fs::is_regular_file(candidate, error)) {
            *image = candidate.string();
            return true;
        }
    }
    std::fprintf(stderr, "cannot find the demo image in %s\n",
                 files_shown((program.parent_path() / LAUNCH_DATA_DIRS[0]).lexically_normal().c_str()).c_str());
    return false;
}

// ${XDG_DATA_HOME:-~/.local/share}/veltrin/demo-disk.img; a relative
// XDG_DATA_HOME is ignored, as the XDG rules ask.
bool launch_disk_path(std::string *disk) {
    const char *data = std::getenv("XDG_DATA_HOME");
    fs::path dir;
    if (data && data[0] == '/') {
        dir = data;
    } else if (const char *home = std::getenv("HOME"); home && home[0]) {
        dir = fs::path(home) / ".local/share";
    } else {
        std::fprintf(stderr, "cannot make the demo's disk image: neither XDG_DATA_HOME nor HOME is set\n");
        return false;
    }
    *disk = (dir / "veltrin/demo-disk.img").string();
    return true;
}

// Makes an empty disk image of the demo's size unless one is there already;
// an existing file is left as it is.
bool launch_make_disk(const std::string &disk) {
    std::error_code error;
    fs::create_directories(fs::path(disk).parent_path(), error);
    // O_EXCL joins the existence test and the creation in one step, so a disk with saved data
    // cannot be truncated here. A failure of create_directories shows up as a failed open.
    int fd = open(disk.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) return true;
    bool made = fd >= 0 && ftruncate(fd, off_t(LAUNCH_DEMO_DISK_BYTES)) == 0;
    if (fd >= 0 && close(fd) != 0) made = false;
    if (!made) {
        // A half-made file must go, because the next run would meet EEXIST and take it for a
        // finished disk.
        if (fd >= 0) unlink(disk.c_str());
        std::fprintf(stderr, "cannot make the demo's disk image %s\n", files_shown(disk.c_str()).c_str());
        return false;
    }
    std::fprintf(stderr, "made the demo's disk image %s\n", files_shown(disk.c_str()).c_str());
    return true;
}

bool launch_env_set(const char *name) {
    const char *value = std::getenv(name);
    return value && value[0];
}

}  // namespace

bool launch_demo(startup_options *options, launch_paths *paths) {
    if (!launch_find_image(&paths->image)) return false;
    options->image_path = paths->image.c_str();
    options->image_installed = true;
    if (!options->disk_path) {
        if (!launch_disk_path(&paths->disk) || !launch_make_disk(paths->disk)) return false;
        options->disk_path = paths->disk.c_str();
    }
    // A variable that is set but empty counts as no display.
    if (!options->noscreen && !launch_env_set("DISPLAY") && !launch_env_set("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "no display: running headless, Ctrl+C ends the run\n");
        options->noscreen = true;
    }
    return true;
}
