// veltrin_difftest: runs generated programs under qemu-riscv32 and veltrin
// and reports every difference, shrunk to a small program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "runner.h"

namespace {

// The defaults here are plain text, so one changed in the code must be changed here too; the 6 of
// --jobs is set in main.
const char USAGE[] =
    "usage: veltrin_difftest [options]\n"
    "  --seeds N      programs to check (default 100)\n"
    "  --first S      first seed (default 1)\n"
    "  --jobs J       programs checked at once (default 6)\n"
    "  --size N       instructions and patterns per program, roughly (default 160)\n"
    "  --no-float     no F instructions\n"
    "  --no-shrink    report failing programs as generated\n"
    "  --tries N      evaluations a shrink may spend (default 400)\n"
    "  --threshold N  block entries before the compiling tier compiles a block in\n"
    "                 the compiled modes (default 0: at its first entry)\n"
    "  --show S       print the program of seed S and exit\n"
    "Exit status: 0 when every program agreed, 1 otherwise, 2 on bad usage.\n";

// Base 0 lets strtoull read decimal, 0x hexadecimal and leading-zero octal, so "010" gives 8. The
// whole text must be a number: "12k" stops at the k and is rejected.
bool parse_number(const char *text, unsigned long long *value) {
    char *end = nullptr;
    *value = std::strtoull(text, &end, 0);
    // An empty text also leaves end on a terminating zero, hence the separate test of its first
    // character.
    return *text && *end == 0;
}

// The compiled modes compile a block at its threshold-th entry instead.
void set_threshold(std::vector<difftest_mode> *modes, unsigned long long threshold) {
    // Modes without the TIER_FORCED entry keep their environment unchanged.
    for (difftest_mode &mode : *modes)
        for (std::string &entry : mode.env)
            if (entry == TIER_FORCED) entry = "VELTRIN_JIT_THRESHOLD=" + std::to_string(threshold);
}

}  // namespace

int main(int argc, char **argv) {
    difftest_campaign campaign;
    campaign.jobs = 6;
    std::vector<difftest_mode> modes = difftest_default_modes();
    bool show = false;
    uint64_t show_seed = 0;
    for (int i = 1; i < argc; i++) {
        std::string option = argv[i];
        unsigned long long value = 0;
        if (option == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (option == "--no-float") {
            campaign.options.float_ops = false;
        } else if (option == "--no-shrink") {
            // Shares its field with --tries, so the later of the two options wins.
            campaign.shrink_tries = 0;
        } else if (i + 1 < argc && parse_number(argv[i + 1], &value) &&
                   (option == "--seeds" || option == "--first" || option == "--jobs" || option == "--size" ||
                    option == "--tries" || option == "--show" || option == "--threshold")) {
            // Steps over the value, which the loop would otherwise read as an option.
            i++;
            if (option == "--seeds") campaign.count = int(value);
            if (option == "--first") campaign.first_seed = value;
            if (option == "--jobs") campaign.jobs = int(value);
            if (option == "--size") campaign.options.size = int(value);
            if (option == "--tries") campaign.shrink_tries = int(value);
            // Only noted here, so that options after it still count: "--show 7 --no-float" prints
            // seed 7 without F instructions.
            if (option == "--show") show = true, show_seed = value;
            if (option == "--threshold") set_threshold(&modes, value);
        } else {
            std::fputs(USAGE, stderr);
            return 2;
        }
    }
    // Done before the tools are looked up, so a program can be printed even in a build without
    // them.
    if (show) {
        std::fputs(difftest_render(difftest_generate(show_seed, campaign.options)).c_str(), stdout);
        return 0;
    }

    difftest_tools tools = difftest_default_tools();
    // Nothing has been checked at this point, so the status is neither 0 nor 1.
    if (!tools.available) {
        std::fputs("veltrin_difftest: built without the RISC-V cross tools or qemu-riscv32\n", stderr);
        return 2;
    }
    difftest_summary summary = difftest_run(tools, modes, campaign, [](const std::string &text) {
        std::fputs(text.c_str(), stdout);
        // Flushed per report, so that each appears at once even when stdout is a pipe or a file.
        std::fflush(stdout);
    });
    // The last seed is inclusive: first seed 1 with 100 programs prints 1..100.
    std::printf("seeds %llu..%llu: %d agreed, %d mismatched, %d broken\n",
                (unsigned long long)campaign.first_seed,
                (unsigned long long)(campaign.first_seed + uint64_t(campaign.count) - 1), summary.agreed,
                summary.mismatched, summary.broken);
    return summary.failures.empty() ? 0 : 1;
}
