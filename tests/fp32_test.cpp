// The binary32 arithmetic against the reference vectors (results and flags
// of every line of every file, in every rounding mode) and the cases the
// vectors leave out.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fp32.h"

namespace {

const std::string VECTOR_DIR = VELTRIN_SHARED_DIR "/fp32-vectors";

// One function of the vector files: its file-name stem, its operand count,
// whether it has a file per rounding mode, and how the arithmetic computes it.
struct vector_function {
    const char *stem;
    int operands;
    bool per_mode;
    uint32_t (*compute)(const uint32_t *x, uint8_t mode);
};

const vector_function VECTOR_FUNCTIONS[] = {
    {"f32_add", 2, true, [](const uint32_t *x, uint8_t) { return fp32_add(x[0], x[1]); }},
    {"f32_sub", 2, true, [](const uint32_t *x, uint8_t) { return fp32_sub(x[0], x[1]); }},
    {"f32_mul", 2, true, [](const uint32_t *x, uint8_t) { return fp32_mul(x[0], x[1]); }},
    {"f32_div", 2, true, [](const uint32_t *x, uint8_t) { return fp32_div(x[0], x[1]); }},
    {"f32_mulAdd", 3, true, [](const uint32_t *x, uint8_t) { return fp32_fma(x[0], x[1], x[2]); }},
    {"f32_sqrt", 1, true, [](const uint32_t *x, uint8_t) { return fp32_sqrt(x[0]); }},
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
    const vector_function *function;
    vector_mode mode;
    std::string name;  // file name without ".txt.xz"
};

std::vector<vector_file> all_vector_files() {
    std::vector<vector_file> files;
    for (const vector_function &f : VECTOR_FUNCTIONS) {
        if (!f.per_mode) {
            files.push_back({&f, {"", FP_ROUND_NEAREST_EVEN}, f.stem});
            continue;
        }
        for (const vector_mode &m : VECTOR_MODES) files.push_back({&f, m, std::string(f.stem) + "-" + m.suffix});
    }
    return files;
}

// The decompressed text of a vector file; empty when it cannot be read.
std::string decompress(const std::string &path) {
    std::string text;
    FILE *pipe = popen(("xz -dc '" + path + "'").c_str(), "r");
    if (!pipe) return text;
    char chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    if (pclose(pipe) != 0) text.clear();
    return text;
}

// Reads one upper-case hexadecimal field and the separator after it.
bool parse_hex(const char *&p, const char *end, uint32_t *value) {
    uint32_t v = 0;
    const char *start = p;
    for (; p < end; p++) {
        char c = *p;
        if (c >= '0' && c <= '9') v = (v << 4) | uint32_t(c - '0');
        else if (c >= 'A' && c <= 'F') v = (v << 4) | uint32_t(c - 'A' + 10);
        else break;
    }
    if (p == start || p == end || (*p != ' ' && *p != '\n')) return false;
    p++;
    *value = v;
    return true;
}

class Fp32Vectors : public testing::TestWithParam<vector_file> {};

TEST_P(Fp32Vectors, EveryLineGivesItsResultAndFlags) {
    const vector_file &file = GetParam();
    std::string text = decompress(VECTOR_DIR + "/" + file.name + ".txt.xz");
    ASSERT_FALSE(text.empty()) << "cannot read " << file.name;
    const int fields = file.function->operands + 2;
    size_t lines = 0, mismatches = 0;
    const char *p = text.data();
    const char *end = p + text.size();
    while (p < end) {
        uint32_t x[5];
        for (int i = 0; i < fields; i++) ASSERT_TRUE(parse_hex(p, end, &x[i])) << "line " << lines + 1;
        uint32_t expected = x[fields - 2];
        uint32_t expected_flags = x[fields - 1];
        fp_round_mode = file.mode.mode;
        fp_exception_flags = 0;
        uint32_t result = file.function->compute(x, file.mode.mode);
        uint32_t flags = fp_exception_flags;
        lines++;
        if (result == expected && flags == expected_flags) continue;
        if (++mismatches <= 8) {
            std::string operands;
            char buffer[12];
            for (int i = 0; i < file.function->operands; i++) {
                snprintf(buffer, sizeof buffer, "%08X ", x[i]);
                operands += buffer;
            }
            ADD_FAILURE() << file.name << " line " << lines << ": " << operands << std::hex << "gives " << result
                          << " flags " << flags << ", expected " << expected << " flags " << expected_flags;
        }
    }
    fp_exception_flags = 0;
    EXPECT_EQ(mismatches, 0u) << "of " << lines << " lines";
    EXPECT_GT(lines, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fp32, Fp32Vectors, testing::ValuesIn(all_vector_files()),
                         [](const testing::TestParamInfo<vector_file> &info) {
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
    EXPECT_EQ(present, known);
}

}  // namespace
