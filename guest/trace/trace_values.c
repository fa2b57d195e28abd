// Runs the straight line of trace_values.S, whose trace the tests read.
void trace_values(void);

int main(void) {
    trace_values();
    return 0;
}
