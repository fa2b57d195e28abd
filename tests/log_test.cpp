/*
 * Points the logger at a temporary file, logs known messages and reads the file back to check
 * threshold, line format and level names.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "log.h"

namespace {

// Collects the logger's output in a temporary file.
class LogTest : public ::testing::Test {
protected:
    FILE *out = std::tmpfile();
    void SetUp() override { log_set_output(out); }
    void TearDown() override {
        // Output and threshold outlast a test, so both are reset, and the logger lets go of the
        // file before it closes.
        log_set_output(nullptr);
        log_set_threshold(LOG_TRACE);
        std::fclose(out);
    }
    std::string text() {
        std::string s;
        // Reading to the end leaves the position there, so messages logged later are appended.
        std::rewind(out);
        for (int c; (c = std::fgetc(out)) != EOF;) s += char(c);
        return s;
    }
};

}  // namespace

TEST_F(LogTest, PrintsTimeLevelPlaceAndTextAtOrAboveThreshold) {
    log_set_threshold(LOG_ERROR);
    log_message(LOG_INFO, "quiet.cpp", 1, "not shown %d", 1);
    log_message(LOG_WARN, "quiet.cpp", 2, "not shown");
    log_message(LOG_FATAL, "core/x.cpp", 42, "Failed at PC=0x%08x", 0x1000u);
    log_message(LOG_ERROR, "y.cpp", 7, "%s", "second");
    std::string s = text();
    // The whole text must match, so a line from either quiet.cpp call fails it.
    EXPECT_TRUE(std::regex_match(s, std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9] FATAL core/x\\.cpp:42: Failed at PC=0x00001000\n"
                                               "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] ERROR y\\.cpp:7: second\n")))
        << s;
}

TEST_F(LogTest, LevelNamesFillFiveColumns) {
    const char *expected[] = {"TRACE f:1: m\n", "DEBUG f:1: m\n", "INFO  f:1: m\n",
                              "WARN  f:1: m\n", "ERROR f:1: m\n", "FATAL f:1: m\n"};
    for (int level = LOG_TRACE; level <= LOG_FATAL; level++) {
        std::string before = text();
        log_message(level, "f", 1, "m");
        std::string line = text().substr(before.size());
        ASSERT_GT(line.size(), 9u);
        // The time and its space, as in "12:34:56 ", take nine characters.
        EXPECT_EQ(line.substr(9), expected[level]) << log_level_name(level);
    }
}
