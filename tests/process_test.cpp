/*
 * Runs small shell commands and sleeps through run_process to check its captured output, exit
 * status, signals, time limit and environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "process.h"

TEST(Process, CapturesOutputsAndStatus) {
    // cat ends only when its input is closed, so "out" follows "in" and the test also covers the
    // end of the input.
    process_result r = run_process({"/bin/sh", "-c", "cat; echo out; echo err >&2; exit 3"}, {.stdin_data = "in\n"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "in\nout\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST(Process, InterruptsAndTimesOut) {
    process_result r = run_process({"/bin/sleep", "30"}, {.timeout_s = 10, .interrupt_after_s = 0.1});
    EXPECT_EQ(r.signal, SIGINT);
    process_result t = run_process({"/bin/sleep", "30"}, {.timeout_s = 0.2});
    EXPECT_TRUE(t.timed_out);
}

TEST(Process, KillsOnceTheTextIsPrinted) {
    // exec puts sleep in the shell's own process, so the signal ends the one holder of the output
    // pipes.
    process_result r = run_process({"/bin/sh", "-c", "echo ready; exec sleep 30"},
                                   {.timeout_s = 10, .kill_when_printed = "ready\n"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.out, "ready\n");
}

TEST(Process, ExtraEnvironmentReplacesInherited) {
    setenv("VELTRIN_PROCESS_TEST", "inherited", 1);
    process_result r = run_process({"/bin/sh", "-c", "echo $VELTRIN_PROCESS_TEST"}, {.env = {"VELTRIN_PROCESS_TEST=extra"}});
    EXPECT_EQ(r.out, "extra\n");
}
