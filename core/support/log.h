// A small process-wide logger: level, source position and a formatted text.
#pragma once

#include <cstdio>

enum log_level : int {
    LOG_TRACE = 0,
    LOG_DEBUG = 1,
    LOG_INFO = 2,
    LOG_WARN = 3,
    LOG_ERROR = 4,
    LOG_FATAL = 5,
};

// Prints "%H:%M:%S LEVEL file:line: text" when level is at or above the threshold.
void log_message(int level, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void log_set_threshold(int level);
void log_set_output(FILE *stream);  // null: standard output
const char *log_level_name(int level);

#define LOG(level, ...) log_message((level), __FILE__, __LINE__, __VA_ARGS__)
