// Differential testing against qemu-riscv32: the generator, the comparison
// of reports, the runner against emulators known to be wrong, shrinking, and
// a bounded campaign of seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <span>
#include <thread>

#include "gen_generator.h"
#include "memory_hart.h"
#include "process.h"
#include "runner.h"
#include "test_files.h"

namespace {

const difftest_tools &tools() {
    static const difftest_tools found = difftest_default_tools();
    return found;
}

#define SKIP_WITHOUT_TOOLS() \
    if (!tools().available) GTEST_SKIP() << "built without qemu-riscv32 or the RISC-V cross tools"

// The oracle's report of a generated program.
std::string qemu_report(uint64_t seed) {
    temp_dir dir;
    difftest_build build;
    std::string error;
    EXPECT_TRUE(difftest_build_program(tools(), difftest_render(difftest_generate(seed)), dir.path.string(), &build,
                                       &error))
        << error;
    return run_process({tools().qemu, build.linux_elf}).out;
}

// The report with the value of one field replaced.
std::string with_field(const std::string &report, const std::string &name, const std::string &value) {
    size_t at = ("\n" + report).find("\n" + name + " ");
    EXPECT_NE(at, std::string::npos) << name;
    at += name.size() + 1;
    return report.substr(0, at) + value + report.substr(at + 8);
}

}  // namespace

TEST(DifftestGenerator, SeedNamesOneProgram) {
    EXPECT_EQ(difftest_render(difftest_generate(7)), difftest_render(difftest_generate(7)));
    EXPECT_NE(difftest_render(difftest_generate(7)), difftest_render(difftest_generate(8)));
    difftest_options integer_only;
    integer_only.float_ops = false;
    std::string text = difftest_render(difftest_generate(7, integer_only));
    for (const char *float_only : {"fmv.w.x", "fadd.s", "flw", "fcsr", "fflags"})
        EXPECT_EQ(text.find(float_only), std::string::npos) << float_only;
}

// A row's F flag is the only thing that keeps it out of integer-only
// programs: a pattern or single-instruction row that writes F instructions
// must say so, and a row that says so must write them.
bool uses_float(const std::string &line) {
    bool mnemonic_f = line[0] == 'f' && line.rfind("fence", 0) != 0;
    return mnemonic_f || line.find("fcsr") != std::string::npos || line.find("fflags") != std::string::npos ||
           line.find("frm") != std::string::npos;
}

template <typename Row, typename Lines>
void expect_float_flags(std::span<const Row> rows, Lines lines_of) {
    for (const Row &row : rows) {
        bool wrote_float = false;
        for (uint64_t seed = 1; seed <= 200; seed++) {
            difftest_gen::generator g;
            g.r.state = seed;
            g.options.float_ops = row.needs_float;
            for (const std::string &line : lines_of(row, g)) wrote_float |= uses_float(line);
        }
        EXPECT_EQ(wrote_float, row.needs_float) << row.name;
    }
}

TEST(DifftestGenerator, RowsNeedFloatExactlyWhenTheyUseIt) {
    expect_float_flags(difftest_gen::patterns(), [](const difftest_gen::pattern_row &row, difftest_gen::generator &g) {
        return row.build(g).head;
    });
    expect_float_flags(difftest_gen::words(), [](const difftest_gen::word_row &row, difftest_gen::generator &g) {
        return std::vector<std::string>{row.build(g)};
    });
}

TEST(DifftestReport, EveryFieldIsCompared) {
    SKIP_WITHOUT_TOOLS();
    const std::string report = qemu_report(3);
    std::vector<difftest_field> fields;
    ASSERT_TRUE(difftest_parse_report(report, &fields)) << report;
    EXPECT_EQ(difftest_compare(report, report), "");

    for (const difftest_field &field : fields) {
        std::string changed = field.value == "0badf00d" ? "0badf00e" : "0badf00d";
        EXPECT_EQ(difftest_compare(report, with_field(report, field.name, changed)),
                  field.name + ": qemu " + field.value + ", veltrin " + changed + "\n");
    }

    struct broken_case {
        const char *what;
        std::string text;
    };
    const broken_case broken[] = {
        {"nothing", ""},
        {"no end line", report.substr(0, report.rfind("end\n"))},
        {"a line missing", report.substr(0, report.find("x5 ")) + report.substr(report.find("x6 "))},
        {"a line after the end", report + "trap: cause 2\n"},
        {"a short value", with_field(report, "x9", "1234567")},
        {"fields out of order", "x1 00000000\nx0 00000000\n" + report.substr(report.find("x2 "))},
    };
    for (const broken_case &c : broken)
        EXPECT_NE(difftest_compare(report, c.text).find("incomplete report"), std::string::npos) << c.what;
    EXPECT_EQ(difftest_compare(report.substr(0, 100), report), "the oracle's report is incomplete\n");
}

// The whole runner, with stand-ins for veltrin that run qemu on the same
// program and spoil its answer in one way or another.
TEST(DifftestRunner, CatchesEmulatorsThatAreWrong) {
    SKIP_WITHOUT_TOOLS();
    const std::string qemu_on_program = "\"$0\" \"${1%/*}/linux.elf\"";
    struct stand_in {
        std::string script;
        difftest_status status;
        const char *detail;
    };
    const stand_in cases[] = {
        {"exec " + qemu_on_program, DIFFTEST_AGREE, ""},
        {qemu_on_program + " | sed 's/^x7 .*/x7 0badf00d/'", DIFFTEST_MISMATCH, "x7: qemu "},
        {qemu_on_program + " | sed 's/^f30 .*/f30 7fc00000/'", DIFFTEST_MISMATCH, "f30: qemu "},
        {qemu_on_program + " | sed 's/^m20 .*/m20 00000000/'", DIFFTEST_MISMATCH, "m20: qemu "},
        {"exit 0", DIFFTEST_MISMATCH, "incomplete report after 0 fields"},
        {qemu_on_program + " | head -n 40", DIFFTEST_MISMATCH, "incomplete report after 40 fields"},
        {qemu_on_program + "; exit 3", DIFFTEST_MISMATCH, "full report, but exit status 3"},
    };
    const std::string source = difftest_render(difftest_generate(11));
    for (const stand_in &c : cases) {
        difftest_tools fake = tools();
        fake.emulator = {"/bin/sh", "-c", c.script, fake.qemu};
        difftest_result result = difftest_check(fake, source, difftest_default_modes());
        EXPECT_EQ(result.status, c.status) << c.script << "\n" << result.detail;
        if (c.status == DIFFTEST_MISMATCH) {
            for (const difftest_mode &mode : difftest_default_modes())
                EXPECT_NE(result.detail.find("veltrin (" + mode.name + ") differs"), std::string::npos) << c.script;
            EXPECT_NE(result.detail.find(c.detail), std::string::npos) << c.script << "\n" << result.detail;
        }
    }
}

// Every removable item left contains the needle: removing any would lose it.
void expect_each_removable_holds(const std::vector<difftest_item> &items, const std::string &needle) {
    for (const difftest_item &item : items) {
        difftest_program alone;
        alone.body = {item};
        if (item.removable) EXPECT_NE(difftest_render(alone).find(needle), std::string::npos) << difftest_render(alone);
        expect_each_removable_holds(item.children, needle);
    }
}

// Shrinking against a failure that needs one instruction: everything else
// removable goes, and the instruction stays.
TEST(DifftestShrink, KeepsOnlyWhatTheFailureNeeds) {
    const std::string needle = "mulhsu x";
    difftest_program program;
    for (uint64_t seed = 1; difftest_render(program).find(needle) == std::string::npos; seed++)
        program = difftest_generate(seed);
    ASSERT_GT(difftest_line_count(program), 300u);
    int evaluations = 0;
    auto has_needle = [&](const difftest_program &candidate) {
        evaluations++;
        return difftest_render(candidate).find(needle) != std::string::npos;
    };
    difftest_program shrunk = difftest_shrink(program, has_needle, 2000);
    EXPECT_LE(evaluations, 2000);
    EXPECT_TRUE(has_needle(shrunk));

    expect_each_removable_holds(shrunk.body, needle);
    expect_each_removable_holds(shrunk.functions, needle);
    // What stays besides: the data pointer and the stack pointer.
    EXPECT_EQ(shrunk.setup.size(), 2u);
}

// Translated with and without the passes, the generated programs reach every
// kind a user-mode program can run, fused kinds and rewritten records
// included. Two fused kinds cannot arise here: fuse6 needs an ECALL, and
// fuse8 (lui + addi on its register) never meets an unfolded addi, since
// constant propagation turns every such addi into a lui first.
class DifftestCoverage : public MemoryHart {};

TEST_F(DifftestCoverage, ProgramsReachEveryKindAndRewrite) {
    SKIP_WITHOUT_TOOLS();
    constexpr uint32_t CODE_BASE = 0x1000;
    std::set<int> kinds;
    int programs = 0, folded_branches = 0, folded_values = 0;
    for (uint64_t seed = 1; seed <= 60; seed++) {
        temp_dir dir;
        difftest_build build;
        std::string error;
        ASSERT_TRUE(difftest_build_program(tools(), difftest_render(difftest_generate(seed)), dir.path.string(),
                                           &build, &error))
            << error;
        // The program's own code, without the report code after it.
        std::string code = dir.file("code.bin");
        ASSERT_EQ(run_process({tools().objcopy, "-O", "binary", "-j", ".text.program", build.linux_elf, code}).status,
                  0);
        std::vector<uint8_t> bytes = read_bytes(code);
        if (CODE_BASE + bytes.size() > RAM_BYTES) continue;
        programs++;
        std::fill(ram.begin(), ram.end(), 0);
        std::copy(bytes.begin(), bytes.end(), ram.begin() + CODE_BASE);
        attr.passes_off = seed % 2 == 0;
        for (uint32_t pc = CODE_BASE; pc < CODE_BASE + bytes.size(); pc += 4) {
            if (word_at(pc) == 0) continue;  // padding before a page edge
            rv.PC = pc;
            const block *placed = translate_block(&rv);
            ASSERT_NE(placed, nullptr);
            // The same words through the passes in pool records, which keep
            // each record's address.
            std::vector<uint32_t> words;
            for (uint32_t at = pc; at < placed->end_pc; at += 4) words.push_back(word_at(at));
            clear_block_map(&rv);
            block *b = decoded_block(pc, words);
            if (!attr.passes_off) {
                propagate_constants(&rv, b);
                if (b->insn_count >= 2) fuse_block(&rv, b);
            }
            for (const ir_record *r = b->first_record; r; r = r->next) {
                kinds.insert(r->opcode);
                ir_record original{};
                if (!decode_insn(&original, word_at(r->pc)) || original.opcode == r->opcode) continue;
                if (r->opcode == INSN_JAL) folded_branches++;
                if (r->opcode == INSN_LUI) folded_values++;
            }
        }
    }
    const std::set<int> user_mode_absent = {INSN_ECALL, INSN_EBREAK, INSN_WFI,      INSN_URET,
                                            INSN_HRET,  INSN_MRET,   INSN_SFENCEVMA, INSN_RESERVED_98,
                                            INSN_FUSE6, INSN_FUSE8};
    for (int kind = 0; kind < INSN_KIND_COUNT; kind++) {
        if (user_mode_absent.count(kind)) continue;
        EXPECT_TRUE(kinds.count(kind)) << insn_names[kind];
    }
    EXPECT_GE(programs, 50);
    EXPECT_GT(folded_branches, 0);
    EXPECT_GT(folded_values, 0);
}

// A bounded campaign: each batch checks its seeds on two threads; a
// mismatch is shrunk and reported with its seed.
class DifftestSeeds : public ::testing::TestWithParam<int> {};

TEST_P(DifftestSeeds, AgreeWithQemu) {
    SKIP_WITHOUT_TOOLS();
    constexpr int SMALL_BATCHES = 4, SMALL_SEEDS = 150, LARGE_SEEDS = 80;
    difftest_campaign campaign;
    campaign.jobs = 2;
    campaign.shrink_tries = 200;
    int batch = GetParam();
    if (batch < SMALL_BATCHES) {
        campaign.first_seed = 1 + uint64_t(batch) * SMALL_SEEDS;
        campaign.count = SMALL_SEEDS;
    } else {  // long programs: page edges, long blocks, deep nesting
        campaign.options.size = 500;
        campaign.first_seed = 1000000 + uint64_t(batch - SMALL_BATCHES) * LARGE_SEEDS;
        campaign.count = LARGE_SEEDS;
    }
    difftest_summary summary = difftest_run(tools(), difftest_default_modes(), campaign);
    for (const difftest_failure &failure : summary.failures) ADD_FAILURE() << difftest_describe(failure);
    EXPECT_EQ(summary.agreed, campaign.count);
}

INSTANTIATE_TEST_SUITE_P(Batches, DifftestSeeds, ::testing::Range(0, 6));
