// Soak run: the soak guest (build/guest/soak.bin) runs headless for a given
// time while the block map fills and FENCE.I clears it again and again; every
// interval a line reports the cycles run, the clearings so far and the
// process's memory. Memory must stay flat once the first clearings are done.
//
//   build/bench/soak [seconds (default 300)] [reports (default 10)]
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "board.h"
#include "emulate.h"
#include "startup.h"

namespace {

uint64_t clearings;
uint32_t last_map_size;

// A map smaller than after the slice before has been cleared since; a slice
// is too short to translate the whole guest again.
void count_clearing(const rv_state *rv) {
    if (rv->block_map.size < last_map_size) clearings++;
    last_map_size = rv->block_map.size;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0 && line[std::string(field).size()] == ':')
            return std::atol(line.c_str() + std::string(field).size() + 1);
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 300;
    const int reports = argc > 2 ? std::atoi(argv[2]) : 10;
    namespace fs = std::filesystem;
    const fs::path source = fs::path(VELTRIN_GUEST_DIR) / "soak.bin";
    char pattern[] = "/tmp/veltrin-soak-XXXXXX";
    if (!fs::exists(source) || !mkdtemp(pattern)) {
        std::fprintf(stderr, "soak: no %s or no temporary directory\n", source.c_str());
        return 1;
    }
    const fs::path dir = pattern;
    const std::string image = (dir / "soak.bin").string();
    fs::copy_file(source, image);

    startup_options options;
    options.noscreen = true;
    options.image_path = image.c_str();
    startup_wrapper wrapper;
    static rv_attr attr;
    rv_state *rv = startup_wrap_image(options, &wrapper) ? startup_create_machine(options, wrapper, &attr) : nullptr;
    fs::remove_all(dir);
    if (!rv) return 1;

    std::printf("%8s %14s %10s %12s %10s %10s %12s\n", "seconds", "cycles", "Mcycles/s", "clearings", "RSS KiB",
                "peak KiB", "heap bytes");
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    long first_rss = -1, last_rss = -1;
    for (int report = 1; report <= reports; report++) {
        const double until = seconds * report / reports;
        double elapsed = 0;
        while ((elapsed = std::chrono::duration<double>(clock::now() - start).count()) < until) {
            rv_run_slice(rv);
            count_clearing(rv);
            if (rv->halt || board.stop_requested) {
                std::fprintf(stderr, "soak: the guest stopped at %08X\n", rv->PC);
                return 1;
            }
        }
        last_rss = status_kib("VmRSS");
        if (first_rss < 0) first_rss = last_rss;
        std::printf("%8.1f %14llu %10.1f %12llu %10ld %10ld %12zu\n", elapsed, (unsigned long long)rv->cycle_count,
                    rv->cycle_count / elapsed / 1e6, (unsigned long long)clearings, last_rss, status_kib("VmHWM"),
                    mallinfo2().uordblks);
        std::fflush(stdout);
    }
    std::printf("RSS from the first report to the last: %+ld KiB\n", last_rss - first_rss);
    return 0;
}
