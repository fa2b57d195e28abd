// The report of a scripted run's checks (--report): one test case per
// check command, passed, failed with its message, or not reached, written
// as JUnit XML when the run ends. Used by the runner only.
#pragma once

#include <cstddef>
#include <string>

#include "script.h"

// Whether a failed expectation lets the script go on (--keep-going).
bool script_keeps_going();
// Starts the report of a program: every check not reached yet, named by the
// check command before it or by its line and text.
void script_report_begin(const script_program &program);
// The command at index began, passed or failed; commands that are not
// checks are left out.
void script_report_started(size_t index);
void script_report_passed(size_t index);
void script_report_failed(size_t index, const std::string &message);
// Writes the report with the run's exit status; false after printing why
// it could not be written.
bool script_report_finish(int status);
