/*
 * Checks the emulator against qemu by running the same assembly program in both and comparing the
 * registers and memory values it reports. The source is assembled once and linked twice, with one
 * runtime for a flat emulator image and with another for a Linux program that qemu runs. qemu's
 * report must parse in full before any emulator run counts; each mode is then run and compared
 * with it, and the differences of all modes are gathered in one result. A build or qemu failure
 * returns early with only a description.
 */
#include "check.h"

#include <fstream>
#include <sstream>

#include "process.h"
#include "test_files.h"

namespace {

// Seconds, for qemu and for each emulator run on its own; the build tools do not get this limit.
constexpr double RUN_TIMEOUT_S = 20;
constexpr size_t MAX_QUOTED_OUTPUT = 600;  // bytes of a failed tool's output in a result

const char *const GUEST_ARCH[] = {"-march=rv32imaf_zicsr_zifencei", "-mabi=ilp32f"};

// The names in the exact order a report must list them: x0 to x31, f0 to f31, fcsr, one m field
// per 16 data words, then sum. Parsing and comparing both rely on this order.
std::vector<std::string> expected_field_names() {
    std::vector<std::string> names;
    for (int i = 0; i < 32; i++) names.push_back("x" + std::to_string(i));
    for (int i = 0; i < 32; i++) names.push_back("f" + std::to_string(i));
    names.push_back("fcsr");
    for (int i = 0; i < DIFFTEST_DATA_WORDS / 16; i++) names.push_back("m" + std::to_string(i));
    names.push_back("sum");
    return names;
}

std::string excerpt(const std::string &text) {
    if (text.size() <= MAX_QUOTED_OUTPUT) return text;
    return text.substr(0, MAX_QUOTED_OUTPUT) + "...";
}

// A timeout is named ahead of a signal, and the exit status only when there was neither.
std::string describe_run(const process_result &run) {
    std::ostringstream out;
    if (run.timed_out) out << "timed out";
    else if (run.signal) out << "killed by signal " << run.signal;
    else out << "exit status " << run.status;
    if (!run.err.empty()) out << "; stderr: " << excerpt(run.err);
    return out.str();
}

// Runs a build step; false with a description in *error when it fails.
bool run_tool(const std::vector<std::string> &argv, std::string *error) {
    process_result run = run_process(argv);
    if (run.status == 0) return true;
    *error = argv[0] + ": " + describe_run(run) + excerpt(run.out);
    return false;
}

// Both links use the same program object, linker script and common objects; only the output and
// the runtime objects differ.
std::vector<std::string> link_command(const difftest_tools &tools, const std::string &output,
                                      const std::string &program, const std::vector<std::string> &runtime) {
    std::vector<std::string> argv = {tools.ld, "-m", "elf32lriscv", "--no-relax", "--no-warn-rwx-segments",
                                     "-T", tools.linker_script, "-o", output, program};
    argv.insert(argv.end(), tools.common_objects.begin(), tools.common_objects.end());
    argv.insert(argv.end(), runtime.begin(), runtime.end());
    return argv;
}

// Paths of the build, separated by '|'.
std::vector<std::string> split_list(const std::string &list) {
    std::vector<std::string> items;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, '|');)
        if (!item.empty()) items.push_back(item);
    return items;
}

}  // namespace

std::vector<difftest_mode> difftest_default_modes() { return run_modes(); }

// Strict on purpose of comparison: each line must be the expected name, one space and eight
// lowercase hex digits, as in "x5 0000002a". On a bad line it returns false but keeps the fields
// read so far, so the caller can tell how far the report got.
bool difftest_parse_report(const std::string &text, std::vector<difftest_field> *fields) {
    fields->clear();
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> names = expected_field_names();
    for (const std::string &name : names) {
        if (!std::getline(in, line)) return false;
        size_t space = line.find(' ');
        if (space == std::string::npos || line.substr(0, space) != name) return false;
        std::string value = line.substr(space + 1);
        if (value.size() != 8 || value.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
        fields->push_back({name, value});
    }
    // "end" must follow the last field and be the last line; output cut off before it or going on
    // after it is not a full report.
    return std::getline(in, line) && line == "end" && !std::getline(in, line);
}

// An empty string means that the reports agree. Once both have parsed they hold the same fields in
// the same order, so they can be compared by index.
std::string difftest_compare(const std::string &oracle, const std::string &emulator) {
    std::vector<difftest_field> expected, actual;
    if (!difftest_parse_report(oracle, &expected)) return "the oracle's report is incomplete\n";
    if (!difftest_parse_report(emulator, &actual)) {
        return "incomplete report after " + std::to_string(actual.size()) + " fields; output: " +
               excerpt(emulator) + "\n";
    }
    std::string differences;
    for (size_t i = 0; i < expected.size(); i++) {
        if (expected[i].value != actual[i].value)
            differences += expected[i].name + ": qemu " + expected[i].value + ", veltrin " + actual[i].value + "\n";
    }
    return differences;
}

bool difftest_build_program(const difftest_tools &tools, const std::string &source, const std::string &dir,
                            difftest_build *build, std::string *error) {
    std::string program_source = dir + "/program.s", program = dir + "/program.o";
    std::string veltrin_elf = dir + "/veltrin.elf";
    build->image = dir + "/program.bin";
    build->linux_elf = dir + "/linux.elf";
    // The temporary stream is closed at the end of this statement, so the source is written out
    // before the assembler opens it.
    std::ofstream(program_source) << source;
    std::vector<std::string> assemble = {tools.as, GUEST_ARCH[0], GUEST_ARCH[1], "-o", program, program_source};
    // The chain stops at the first step that fails, so *error describes that step; later steps
    // need the files of earlier ones.
    return run_tool(assemble, error) &&
           run_tool(link_command(tools, veltrin_elf, program, tools.veltrin_objects), error) &&
           run_tool({tools.objcopy, "-O", "binary", veltrin_elf, build->image}, error) &&
           run_tool(link_command(tools, build->linux_elf, program, tools.linux_objects), error);
}

difftest_result difftest_check(const difftest_tools &tools, const std::string &source,
                               const std::vector<difftest_mode> &modes) {
    difftest_result result;
    temp_dir dir;
    difftest_build build;
    if (!difftest_build_program(tools, source, dir.path.string(), &build, &result.detail)) return result;

    process_options options;
    options.timeout_s = RUN_TIMEOUT_S;
    process_result oracle = run_process({tools.qemu, build.linux_elf}, options);
    std::vector<difftest_field> fields;
    if (oracle.status != 0 || !difftest_parse_report(oracle.out, &fields)) {
        result.detail = "qemu gave no full report: " + describe_run(oracle) + "; output: " + excerpt(oracle.out);
        return result;
    }

    // Set only now that qemu has given a full report; any one mode that differs turns it into a
    // mismatch.
    result.status = DIFFTEST_AGREE;
    for (const difftest_mode &mode : modes) {
        std::vector<std::string> argv = tools.emulator;
        argv.push_back(build.image);
        process_options run_options = options;
        run_options.env = mode.env;
        process_result run = run_process(argv, run_options);
        std::string differences = difftest_compare(oracle.out, run.out);
        // Equal reports are not enough: a run that printed everything and then crashed, hung or
        // exited with an error counts as a mismatch too.
        if (differences.empty() && (run.status != 0 || run.timed_out || run.signal))
            differences = "full report, but " + describe_run(run) + "\n";
        if (differences.empty()) continue;
        result.status = DIFFTEST_MISMATCH;
        result.detail += "veltrin (" + mode.name + ") differs from qemu:\n" + differences;
        if (!run.err.empty()) result.detail += "veltrin stderr: " + excerpt(run.err) + "\n";
    }
    return result;
}

difftest_tools difftest_default_tools() {
    // Without DIFFTEST_QEMU at build time the struct is returned as constructed, with no tool
    // paths filled in.
    difftest_tools tools;
#ifdef DIFFTEST_QEMU
    tools.available = true;
    tools.as = DIFFTEST_AS;
    tools.ld = DIFFTEST_LD;
    tools.objcopy = DIFFTEST_OBJCOPY;
    tools.qemu = DIFFTEST_QEMU;
    tools.emulator = {DIFFTEST_VELTRIN, "--noscreen"};
    tools.linker_script = DIFFTEST_LINKER_SCRIPT;
    tools.common_objects = split_list(DIFFTEST_COMMON_OBJECTS);
    tools.veltrin_objects = split_list(DIFFTEST_VELTRIN_OBJECTS);
    tools.linux_objects = split_list(DIFFTEST_LINUX_OBJECTS);
#endif
    return tools;
}
