// The compiling tier as a running process shows it: no page of the process
// is writable and executable at once, while compiled code runs and while
// blocks are compiled over and over. Where the tier is not built in, the
// interpreter must meet the same rule.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "run_modes.h"
#include "test_files.h"
#include "x_session.h"

namespace fs = std::filesystem;

namespace {

bool tier_built() {
    return run_process({veltrin_binary(), "--version"}).out.find("compiling tier: x86-64 (asmjit)") !=
           std::string::npos;
}

struct mapping {
    std::string line, permissions, path;
};

// The mappings of a process; empty once it has ended.
std::vector<mapping> mappings_of(pid_t pid) {
    std::vector<mapping> result;
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        mapping m;
        m.line = line;
        std::string range, offset, device, inode;
        fields >> range >> m.permissions >> offset >> device >> inode;
        std::getline(fields >> std::ws, m.path);
        result.push_back(m);
    }
    return result;
}

bool writable_and_executable(const mapping &m) {
    return m.permissions.size() >= 3 && m.permissions[1] == 'w' && m.permissions[2] == 'x';
}

// Executable memory that no file on disk holds and the kernel did not give:
// where compiled code lies.
bool holds_generated_code(const mapping &m) {
    if (m.permissions.size() < 3 || m.permissions[2] != 'x') return false;
    if (m.path == "[vdso]" || m.path == "[vsyscall]") return false;
    return m.path.empty() || !fs::exists(m.path);
}

// spinning: loops that only conditional branches close, compiled once and
// then run; fencei_loop: a million FENCE.I, each dropping the compiled loop,
// which is compiled again at its next entry.
TEST(CompiledTier, NoMappingIsWritableAndExecutableAtOnce) {
    const bool compiled = tier_built();
    struct spin_case {
        const char *guest;
        const char *first_output;  // waited for before looking
    } cases[] = {{"branch_spin", "spinning\n"}, {"fencei_loop", ""}};
    for (const spin_case &c : cases) {
        SCOPED_TRACE(c.guest);
        temp_dir dir;
        std::string image = dir.file(std::string(c.guest) + ".bin");
        fs::copy_file(guest_image(c.guest), image);
        background_process veltrin;
        ASSERT_TRUE(veltrin.start({veltrin_binary(), "--noscreen", image}, {TIER_FORCED}));
        if (*c.first_output) ASSERT_TRUE(veltrin.wait_for_output(c.first_output, 20)) << veltrin.err();
        int looks = 0, with_code = 0;
        for (std::vector<mapping> maps; looks < 200 && !(maps = mappings_of(veltrin.pid())).empty(); looks++) {
            bool code = false;
            for (const mapping &m : maps) {
                EXPECT_FALSE(writable_and_executable(m)) << m.line;
                code |= holds_generated_code(m);
            }
            with_code += code;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        veltrin.interrupt();
        EXPECT_EQ(veltrin.wait_exit(20), 0) << veltrin.err();
        EXPECT_GT(looks, 0);
        // What the looks saw, so that a run that compiled nothing shows.
        std::printf("%s: %d looks, %d with generated code (compiling tier %s)\n", c.guest, looks, with_code,
                    compiled ? "built in" : "not built");
    }
}

}  // namespace
