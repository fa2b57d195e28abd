// The binary32 arithmetic against the reference vectors (results and flags
// of every line of every file, in every rounding mode, in software, through
// the handlers, which let the host stand in, and through a guest program's
// instructions compiled by the compiling tier) and the cases the vectors
// leave out.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "float_arithmetic.h"
#include "fp32.h"
#include "fp32_host.h"
#include "fp32_operands.h"
#include "guest_run.h"
#include "insn.h"
#include "run_modes.h"

namespace {

// The literal after VELTRIN_SOURCE_DIR is joined to it by the preprocessor's string concatenation,
// so the macro has to expand to a quoted string, not a bare path.
const std::string VECTOR_DIR = VELTRIN_SOURCE_DIR "/tests/data/fp32-vectors";

// One function of the vector files: its file-name stem, its operand count,
// whether it has a file per rounding mode, how the software arithmetic
// computes it and, for the rounded arithmetic, the handler kind that
// computes it (on the host where it may stand in).
constexpr uint16_t NO_KIND = INSN_KIND_COUNT;
struct vector_function {
    const char *stem;
    int operands;
    bool per_mode;
    // The mode argument reaches only the conversions to integer, which take it as a parameter. The
    // other entries ignore it and depend on fp_round_mode, so a caller has to set both to the same
    // mode before the call.
    uint32_t (*compute)(const uint32_t *x, uint8_t mode);
    // An entry that names no kind keeps NO_KIND, and the vector test then checks it in software
    // alone.
    uint16_t kind = NO_KIND;
};

// The lambdas capture nothing, which is what lets them convert to the plain function pointers of
// the struct. Each vector_file keeps the address of an element here, so the table has to outlive
// the test parameters, as its static storage ensures.
const vector_function VECTOR_FUNCTIONS[] = {
    {"f32_add", 2, true, [](const uint32_t *x, uint8_t) { return fp32_add(x[0], x[1]); }, INSN_FADDS},
    {"f32_sub", 2, true, [](const uint32_t *x, uint8_t) { return fp32_sub(x[0], x[1]); }, INSN_FSUBS},
    {"f32_mul", 2, true, [](const uint32_t *x, uint8_t) { return fp32_mul(x[0], x[1]); }, INSN_FMULS},
    {"f32_div", 2, true, [](const uint32_t *x, uint8_t) { return fp32_div(x[0], x[1]); }, INSN_FDIVS},
    {"f32_mulAdd", 3, true, [](const uint32_t *x, uint8_t) { return fp32_fma(x[0], x[1], x[2]); }, INSN_FMADDS},
    {"f32_sqrt", 1, true, [](const uint32_t *x, uint8_t) { return fp32_sqrt(x[0]); }, INSN_FSQRTS},
    {"f32_to_i32", 1, true,
     [](const uint32_t *x, uint8_t mode) { return static_cast<uint32_t>(fp32_to_int32(x[0], mode, true)); }},
    {"f32_to_ui32", 1, true, [](const uint32_t *x, uint8_t mode) { return fp32_to_uint32(x[0], mode, true); }},
    {"i32_to_f32", 1, true, [](const uint32_t *x, uint8_t) { return int32_to_fp32(static_cast<int32_t>(x[0])); }},
    {"ui32_to_f32", 1, true, [](const uint32_t *x, uint8_t) { return uint32_to_fp32(x[0]); }},
    {"f32_eq", 2, false, [](const uint32_t *x, uint8_t) { return uint32_t{fp32_eq(x[0], x[1])}; }},
    {"f32_lt", 2, false, [](const uint32_t *x, uint8_t) { return uint32_t{fp32_lt(x[0], x[1])}; }},
    {"f32_le", 2, false, [](const uint32_t *x, uint8_t) { return uint32_t{fp32_le(x[0], x[1])}; }},
    {"f32_lt_quiet", 2, false, [](const uint32_t *x, uint8_t) { return uint32_t{fp32_lt_quiet(x[0], x[1])}; }},
    // The two relations without an operation of their own, composed from the
    // four there are: flags of both parts accrue as those of the relation.
    {"f32_le_quiet", 2, false,
     [](const uint32_t *x, uint8_t) { return uint32_t{fp32_lt_quiet(x[0], x[1]) || fp32_eq(x[0], x[1])}; }},
    {"f32_eq_signaling", 2, false,
     [](const uint32_t *x, uint8_t) { return uint32_t{fp32_le(x[0], x[1]) && fp32_le(x[1], x[0])}; }},
};

// The suffix is the part of a file name after the hyphen, and the mode is the value used both for
// fp_round_mode and as an argument.
struct vector_mode {
    const char *suffix;
    uint8_t mode;
};

const vector_mode VECTOR_MODES[] = {
    {"rnear_even", FP_ROUND_NEAREST_EVEN}, {"rminMag", FP_ROUND_TOWARD_ZERO},
    {"rmin", FP_ROUND_DOWN},               {"rmax", FP_ROUND_UP},
    {"rnear_maxMag", FP_ROUND_NEAREST_AWAY}, {"rodd", FP_ROUND_ODD},
};

struct vector_file {
    // Points into VECTOR_FUNCTIONS and owns nothing, so copies of the parameter stay cheap and
    // valid.
    const vector_function *function;
    vector_mode mode;
    std::string name;  // file name without ".txt.xz"
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// vector_file. Failure messages then show the file name instead of the bytes of the struct.
void PrintTo(const vector_file &file, std::ostream *os) { *os << file.name; }

// Crosses the two tables: ten functions with a file for each of six modes and six comparisons with
// a single file give 66 entries. It touches no file, so a missing one shows up when its test runs
// and in the directory check.
std::vector<vector_file> all_vector_files() {
    std::vector<vector_file> files;
    for (const vector_function &f : VECTOR_FUNCTIONS) {
        if (!f.per_mode) {
            // A comparison rounds nothing, so it has one file, named by the stem alone. The mode
            // is filled in only because the test sets fp_round_mode from it.
            files.push_back({&f, {"", FP_ROUND_NEAREST_EVEN}, f.stem});
            continue;
        }
        // Stem, hyphen and suffix make the name, for instance "f32_add-rnear_even".
        for (const vector_mode &m : VECTOR_MODES) files.push_back({&f, m, std::string(f.stem) + "-" + m.suffix});
    }
    return files;
}

// The decompressed text of a vector file; empty when it cannot be read.
std::string decompress(const std::string &path) {
    std::string text;
    // popen succeeds as soon as the shell starts, even if xz is absent or the file does not exist.
    // Those failures appear only in the exit status that pclose returns.
    FILE *pipe = popen(("xz -dc '" + path + "'").c_str(), "r");
    if (!pipe) return text;
    char chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    // A failed xz may already have written part of the text. Dropping it keeps a damaged file from
    // passing as a shorter one whose lines all match.
    if (pclose(pipe) != 0) text.clear();
    return text;
}

// Reads one upper-case hexadecimal field and the separator after it.
bool parse_hex(const char *&p, const char *end, uint32_t *value) {
    uint32_t v = 0;
    const char *start = p;
    for (; p < end; p++) {
        char c = *p;
        // Each digit shifts the value up by four bits, so "3F" gives 3 and then 0x3F. Lower-case
        // letters end the field and make the separator check fail.
        if (c >= '0' && c <= '9') v = (v << 4) | uint32_t(c - '0');
        else if (c >= 'A' && c <= 'F') v = (v << 4) | uint32_t(c - 'A' + 10);
        else break;
    }
    // Refuses an empty field and one that runs into the end of the text, so the last line needs
    // its newline too. On failure *value is left untouched. A space and a newline count alike,
    // which leaves it to the caller to ask for the right number of fields.
    if (p == start || p == end || (*p != ' ' && *p != '\n')) return false;
    p++;
    *value = v;
    return true;
}

// The fields of every line of a vector file in order (operands, expected
// result, expected flags); false with the reason when the file cannot be
// read or a line is not well formed.
bool read_vector_words(const vector_file &file, std::vector<uint32_t> *words, std::string *why) {
    std::string text = decompress(VECTOR_DIR + "/" + file.name + ".txt.xz");
    if (text.empty()) return *why = "cannot read " + file.name, false;
    const int fields = file.function->operands + 2;
    const char *p = text.data();
    const char *end = p + text.size();
    words->clear();
    while (p < end) {
        for (int i = 0; i < fields; i++) {
            uint32_t value;
            if (!parse_hex(p, end, &value))
                return *why = file.name + " line " + std::to_string(words->size() / fields + 1), false;
            words->push_back(value);
        }
    }
    return true;
}

class Fp32Vectors : public testing::TestWithParam<vector_file> {};

// Each line is computed in software, and the rounded arithmetic by its
// handler too: with no flag accrued (where it computes in software) and
// with inexact accrued, where the host stands in wherever it may and the
// accrued flag hides whether the line raised inexact itself.
TEST_P(Fp32Vectors, EveryLineGivesItsResultAndFlags) {
    const vector_file &file = GetParam();
    const vector_function &function = *file.function;
    const uint8_t mode = file.mode.mode;
    std::vector<uint32_t> words;
    std::string why;
    ASSERT_TRUE(read_vector_words(file, &words, &why)) << why;
    const size_t fields = function.operands + 2;
    size_t lines = 0, mismatches = 0, host_lines = 0;
    for (size_t at = 0; at < words.size(); at += fields) {
        const uint32_t *x = &words[at];
        uint32_t expected = x[fields - 2];
        uint32_t expected_flags = x[fields - 1];
        lines++;
        auto check = [&](const char *way, uint32_t accrued, uint32_t result, uint32_t flags) {
            if (result == expected && flags == (expected_flags | accrued)) return;
            if (++mismatches > 8) return;
            std::string operands;
            char buffer[12];
            for (int i = 0; i < function.operands; i++) {
                snprintf(buffer, sizeof buffer, "%08X ", x[i]);
                operands += buffer;
            }
            ADD_FAILURE() << file.name << " line " << lines << " " << way << ": " << operands << std::hex << "gives "
                          << result << " flags " << flags << ", expected " << expected << " flags "
                          << (expected_flags | accrued);
        };
        fp_round_mode = mode;
        fp_exception_flags = 0;
        uint32_t result = function.compute(x, mode);
        check("in software", 0, result, fp_exception_flags);
        if (function.kind == NO_KIND) continue;
        for (uint32_t accrued : {0u, uint32_t{FP_FLAG_INEXACT}}) {
            float_outcome h = float_arithmetic_run(function.kind, x[0], x[1], x[2], mode, accrued);
            check(accrued ? "by the handler, inexact accrued" : "by the handler", accrued, h.result, h.flags);
            host_lines += h.by_host;
        }
    }
    fp_round_mode = FP_ROUND_NEAREST_EVEN;
    fp_exception_flags = 0;
    EXPECT_EQ(mismatches, 0u) << "of " << lines << " lines";
    EXPECT_GT(lines, 0u);
    // The host computes in the four modes SSE has, the multiply-add only
    // where it has FMA3.
    bool host_expected = function.kind != NO_KIND && mode < FP32_HOST_MODES &&
                         (std::string(function.stem) != "f32_mulAdd" || fp32_host_has_fma);
    if (host_expected) EXPECT_GT(host_lines, lines / 4) << "lines the host gave";
    else EXPECT_EQ(host_lines, 0u) << "lines the host gave";
}

// The card of the fp32_vectors guest: a header block (its magic, the
// function's name, the rounding mode and the line count), then the lines'
// words, little-endian, padded to whole blocks.
std::vector<uint8_t> vector_card(const vector_file &file, const std::vector<uint32_t> &words) {
    constexpr size_t BLOCK = 512, NAME_AT = 8, MODE_AT = 32, COUNT_AT = 36;
    std::vector<uint8_t> card(BLOCK);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) card[at + i] = uint8_t(v >> 8 * i);
    };
    std::copy_n("VECTORS", 8, card.begin());
    std::string stem = file.function->stem;
    std::copy(stem.begin(), stem.end(), card.begin() + NAME_AT);
    put(MODE_AT, file.mode.mode);
    put(COUNT_AT, uint32_t(words.size() / (file.function->operands + 2)));
    for (uint32_t w : words) {
        card.resize(card.size() + 4);
        put(card.size() - 4, w);
    }
    card.resize((card.size() + BLOCK - 1) / BLOCK * BLOCK);
    return card;
}

// Every line through the guest's F instructions, each block compiled by the
// compiling tier where it is built in (else interpreted), and on the
// browser build's Node program: results and flags as the reference gives
// them. No instruction rounds to odd.
TEST_P(Fp32Vectors, EveryLineGivesItsResultAndFlagsInCompiledGuestCode) {
    const vector_file &file = GetParam();
    if (file.mode.mode == FP_ROUND_ODD) GTEST_SKIP() << "no instruction rounds to odd";
    std::vector<uint32_t> words;
    std::string why;
    ASSERT_TRUE(read_vector_words(file, &words, &why)) << why;
    temp_dir dir;
    std::string card = dir.write("vectors.img", vector_card(file, words));
    const size_t lines = words.size() / (file.function->operands + 2);
    // Also in WebAssembly, where the browser build is made.
    for (const std::string &program : guest_programs()) {
        SCOPED_TRACE(program);
        process_result r =
            run_guest_on(program, "fp32_vectors", {"--disk", card}, {.timeout_s = 120, .env = {TIER_FORCED}});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "lines " + std::to_string(lines) + " mismatches 0\nstatus 0\n");
        EXPECT_EQ(r.status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Fp32, Fp32Vectors, testing::ValuesIn(all_vector_files()),
                         [](const testing::TestParamInfo<vector_file> &info) {
                             // googletest accepts only letters, digits and underscores in a test
                             // name, so "f32_add-rnear_even" becomes "f32_add_rnear_even". The
                             // names must also stay distinct after the change.
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

TEST(Fp32VectorFiles, EveryFileOfTheDirectoryIsRun) {
    std::set<std::string> known;
    for (const vector_file &f : all_vector_files()) known.insert(f.name + ".txt.xz");
    std::set<std::string> present;
    for (const auto &entry : std::filesystem::directory_iterator(VECTOR_DIR)) {
        std::string name = entry.path().filename().string();
        if (name.ends_with(".txt.xz")) present.insert(name);
    }
    // Comparing whole sets catches both directions: a file that no table entry covers, and an
    // entry whose file is absent. Files with another ending are left out of the comparison.
    EXPECT_EQ(present, known);
}

// Every mode value without a name rounds toward zero: each operation gives
// the results and flags of mode 1 (which the vectors check).
TEST(Fp32Rounding, UnnamedModesRoundTowardZero) {
    // One signature for all operations lets a single loop drive them: a and b are the
    // floating-point operands, while c is the addend of fma and the integer of the two from_
    // conversions.
    struct operation {
        const char *name;
        uint32_t (*compute)(uint32_t a, uint32_t b, uint32_t c, uint8_t mode);
    };
    const operation operations[] = {
        {"add", [](uint32_t a, uint32_t b, uint32_t, uint8_t) { return fp32_add(a, b); }},
        {"sub", [](uint32_t a, uint32_t b, uint32_t, uint8_t) { return fp32_sub(a, b); }},
        {"mul", [](uint32_t a, uint32_t b, uint32_t, uint8_t) { return fp32_mul(a, b); }},
        {"div", [](uint32_t a, uint32_t b, uint32_t, uint8_t) { return fp32_div(a, b); }},
        {"sqrt", [](uint32_t a, uint32_t, uint32_t, uint8_t) { return fp32_sqrt(a); }},
        {"fma", [](uint32_t a, uint32_t b, uint32_t c, uint8_t) { return fp32_fma(a, b, c); }},
        {"to_int32",
         [](uint32_t a, uint32_t, uint32_t, uint8_t mode) { return uint32_t(fp32_to_int32(a, mode, true)); }},
        {"to_uint32", [](uint32_t a, uint32_t, uint32_t, uint8_t mode) { return fp32_to_uint32(a, mode, true); }},
        {"from_int32", [](uint32_t, uint32_t, uint32_t c, uint8_t) { return int32_to_fp32(int32_t(c)); }},
        {"from_uint32", [](uint32_t, uint32_t, uint32_t c, uint8_t) { return uint32_to_fp32(c); }},
    };
    // The larger values matter because masking would hide them: 8 and 0x80 have three zero low
    // bits, so code that kept only those bits would treat them as mode 0.
    const uint8_t unnamed_modes[] = {5, 7, 8, 0x17, 0x80, 0xFF};
    // The fixed seed makes each run draw the same operands, so a failure can be repeated.
    std::mt19937 g(5);
    for (int i = 0; i < 20000; i++) {
        uint32_t a, b;
        fp32_random_pair(g, &a, &b);
        // Odd rounds give fma a floating-point addend. Even rounds shift a random integer right by
        // 0 to 31 bits, so small magnitudes come up as often as large ones. A shift of 8 or more
        // leaves a value below 2^24, which converts exactly; smaller shifts can leave one that
        // needs rounding.
        uint32_t c = i % 2 ? fp32_random_operand(g) : g() >> (g() % 32);
        for (const operation &op : operations) {
            fp_round_mode = FP_ROUND_TOWARD_ZERO;
            fp_exception_flags = 0;
            uint32_t expected = op.compute(a, b, c, FP_ROUND_TOWARD_ZERO);
            uint8_t expected_flags = fp_exception_flags;
            for (uint8_t mode : unnamed_modes) {
                fp_round_mode = mode;
                fp_exception_flags = 0;
                uint32_t result = op.compute(a, b, c, mode);
                ASSERT_EQ(result, expected) << op.name << " mode " << int(mode) << std::hex << " " << a << " " << b
                                            << " " << c;
                ASSERT_EQ(fp_exception_flags, expected_flags) << op.name << " mode " << int(mode);
            }
        }
    }
    fp_round_mode = FP_ROUND_NEAREST_EVEN;
    fp_exception_flags = 0;
}

TEST(Fp32Conversions, RoundInTheModeGivenAndRaiseInexactOnlyWhenAsked) {
    constexpr uint32_t TWO_AND_A_HALF = 0x40200000;
    // Deliberately unlike the modes passed below. If a conversion read the global instead of its
    // argument, 2.5 toward zero would give 3 rather than 2.
    fp_round_mode = FP_ROUND_UP;
    fp_exception_flags = 0;
    EXPECT_EQ(fp32_to_int32(TWO_AND_A_HALF, FP_ROUND_TOWARD_ZERO, true), 2);
    EXPECT_EQ(fp32_to_uint32(TWO_AND_A_HALF, FP_ROUND_NEAREST_AWAY, true), 3u);
    EXPECT_EQ(fp_exception_flags, FP_FLAG_INEXACT);
    fp_exception_flags = 0;
    EXPECT_EQ(fp32_to_int32(TWO_AND_A_HALF, FP_ROUND_DOWN, false), 2);
    // The value is negative but rounds to zero, which an unsigned result can hold, so it must not
    // count as invalid. The inexactness goes unreported because the last argument is false.
    EXPECT_EQ(fp32_to_uint32(0xBECCCCCD, FP_ROUND_NEAREST_EVEN, false), 0u);  // -0.4
    EXPECT_EQ(fp_exception_flags, 0);
    // A NaN converts to the largest signed integer, while the -1 on the next line lies below the
    // unsigned range and gives 0.
    EXPECT_EQ(fp32_to_int32(0x7FC00000, FP_ROUND_NEAREST_EVEN, false), 0x7FFFFFFF);
    EXPECT_EQ(fp32_to_uint32(0xBF800000, FP_ROUND_NEAREST_EVEN, false), 0u);
    EXPECT_EQ(fp_exception_flags, FP_FLAG_INVALID) << "an invalid conversion is reported either way";
    fp_round_mode = FP_ROUND_NEAREST_EVEN;
    fp_exception_flags = 0;
}

// Results fixed by rule rather than by rounding, mostly signs of zeros.
struct exact_case {
    const char *what;
    uint32_t (*compute)(uint32_t a, uint32_t b, uint32_t c);
    uint32_t a, b, c;
    uint8_t mode;
    uint32_t result;
    uint8_t flags;
};

// These wrappers give each operation the three-operand signature that exact_case stores; operands
// an operation does not use are ignored and written as 0 in the table.
uint32_t add_of(uint32_t a, uint32_t b, uint32_t) { return fp32_add(a, b); }
uint32_t sub_of(uint32_t a, uint32_t b, uint32_t) { return fp32_sub(a, b); }
uint32_t mul_of(uint32_t a, uint32_t b, uint32_t) { return fp32_mul(a, b); }
uint32_t div_of(uint32_t a, uint32_t b, uint32_t) { return fp32_div(a, b); }
uint32_t sqrt_of(uint32_t a, uint32_t, uint32_t) { return fp32_sqrt(a); }
uint32_t fma_of(uint32_t a, uint32_t b, uint32_t c) { return fp32_fma(a, b, c); }

TEST(Fp32Arithmetic, SignsOfZeroAndOtherResultsFixedByRule) {
    constexpr uint32_t P0 = 0x00000000, N0 = 0x80000000, ONE = 0x3F800000, MINUS_ONE = 0xBF800000;
    constexpr uint8_t RNE = FP_ROUND_NEAREST_EVEN, DOWN = FP_ROUND_DOWN, UP = FP_ROUND_UP;
    // Zeros of opposite sign, or values that cancel exactly, sum to +0, except to -0 when rounding
    // down; zeros of equal sign keep it. Subtraction follows by negating the second operand: +0 -
    // +0 down acts as +0 + -0 and gives -0. In fma the product's sign counts, so +0 x -1 enters
    // the sum as -0. A NaN result is always 0x7FC00000, with the operand's sign and payload
    // dropped, as 0xFFC00001 shows.
    const exact_case cases[] = {
        {"-0 + -0", add_of, N0, N0, 0, RNE, N0, 0},
        {"-0 + -0 up", add_of, N0, N0, 0, UP, N0, 0},
        {"+0 + +0 down", add_of, P0, P0, 0, DOWN, P0, 0},
        {"+0 + -0", add_of, P0, N0, 0, RNE, P0, 0},
        {"+0 + -0 down", add_of, P0, N0, 0, DOWN, N0, 0},
        {"-0 - +0", sub_of, N0, P0, 0, RNE, N0, 0},
        {"+0 - -0 down", sub_of, P0, N0, 0, DOWN, P0, 0},
        {"+0 - +0 down", sub_of, P0, P0, 0, DOWN, N0, 0},
        {"1 + -1", add_of, ONE, MINUS_ONE, 0, RNE, P0, 0},
        {"1 + -1 down", add_of, ONE, MINUS_ONE, 0, DOWN, N0, 0},
        {"s - s subnormal down", sub_of, 0x80000003, 0x80000003, 0, DOWN, N0, 0},
        {"-0 + subnormal", add_of, N0, 0x00000001, 0, DOWN, 0x00000001, 0},
        {"-0 x 1", mul_of, N0, ONE, 0, RNE, N0, 0},
        {"1 / -inf", div_of, ONE, 0xFF800000, 0, RNE, N0, 0},
        {"-0 / 1", div_of, N0, ONE, 0, UP, N0, 0},
        {"sqrt -0", sqrt_of, N0, 0, 0, RNE, N0, 0},
        {"1 / 3", div_of, ONE, 0x40400000, 0, RNE, 0x3EAAAAAB, FP_FLAG_INEXACT},
        {"1 / 3 toward zero", div_of, ONE, 0x40400000, 0, FP_ROUND_TOWARD_ZERO, 0x3EAAAAAA, FP_FLAG_INEXACT},
        {"+0 x 1 + -0", fma_of, P0, ONE, N0, RNE, P0, 0},
        {"+0 x 1 + -0 down", fma_of, P0, ONE, N0, DOWN, N0, 0},
        {"-0 x 1 + -0", fma_of, N0, ONE, N0, RNE, N0, 0},
        {"+0 x -1 + +0 down", fma_of, P0, MINUS_ONE, P0, DOWN, N0, 0},
        {"+0 x 1 + +0 down", fma_of, P0, ONE, P0, DOWN, P0, 0},
        {"0 x 1 + subnormal", fma_of, P0, ONE, 0x80000001, RNE, 0x80000001, 0},
        {"tiny x tiny + 1", fma_of, 0x00000001, 0x00000001, ONE, RNE, ONE, FP_FLAG_INEXACT},
        {"1 x 1 + -1", fma_of, ONE, ONE, MINUS_ONE, RNE, P0, 0},
        {"1 x 1 + -1 down", fma_of, ONE, ONE, MINUS_ONE, DOWN, N0, 0},
        {"inf x 0 + qNaN", fma_of, 0x7F800000, P0, 0x7FC00001, RNE, 0x7FC00000, FP_FLAG_INVALID},
        {"inf x 1 + -inf", fma_of, 0x7F800000, ONE, 0xFF800000, RNE, 0x7FC00000, FP_FLAG_INVALID},
        {"-inf x -1 + inf", fma_of, 0xFF800000, MINUS_ONE, 0x7F800000, RNE, 0x7F800000, 0},
        {"1 x 1 + -inf", fma_of, ONE, ONE, 0xFF800000, RNE, 0xFF800000, 0},
        {"qNaN x 0 + 1", fma_of, 0xFFC00001, P0, ONE, RNE, 0x7FC00000, 0},
        {"1 x 1 + sNaN", fma_of, ONE, ONE, 0x7F800001, RNE, 0x7FC00000, FP_FLAG_INVALID},
    };
    for (const exact_case &c : cases) {
        fp_round_mode = c.mode;
        fp_exception_flags = 0;
        // Results are compared as bit patterns. A floating-point comparison would take -0 and +0
        // as equal and a NaN as unequal to itself, which would defeat most of the table.
        EXPECT_EQ(c.compute(c.a, c.b, c.c), c.result) << c.what;
        EXPECT_EQ(fp_exception_flags, c.flags) << c.what;
    }
    fp_round_mode = FP_ROUND_NEAREST_EVEN;
    fp_exception_flags = 0;
}

}  // namespace
