/*
 * Filters messages by a threshold and writes each as one line to a chosen stream; both settings
 * are file-wide state that the setters replace for later calls.
 */
#include "log.h"

#include <cstdarg>
#include <ctime>

static FILE *log_output;  // null: standard output
static int log_threshold = LOG_TRACE;

static const char *const log_names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

const char *log_level_name(int level) {
    if (level < LOG_TRACE || level > LOG_FATAL) return "?";
    return log_names[level];
}

void log_set_threshold(int level) { log_threshold = level; }

void log_set_output(FILE *stream) { log_output = stream; }

void log_message(int level, const char *file, int line, const char *format, ...) {
    if (level < log_threshold) return;
    FILE *out = log_output ? log_output : stdout;
    std::time_t now = std::time(nullptr);
    std::tm local;
    char clock[16];
    // If the time cannot be converted, the clock text is empty and the message still prints.
    if (!localtime_r(&now, &local) || !std::strftime(clock, sizeof clock, "%H:%M:%S", &local)) clock[0] = '\0';
    std::fprintf(out, "%s %-5s %s:%d: ", clock, log_level_name(level), file, line);
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fputc('\n', out);
    // Flushed per message, so the line survives a later abort.
    std::fflush(out);
}
