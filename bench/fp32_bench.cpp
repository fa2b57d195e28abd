// Throughput of the integer binary32 arithmetic and of the handlers'
// arithmetic (which lets the host stand in) against the host's scalar
// floating-point instructions on the same operands, in the same run.
//
// Each operation runs over arrays of random finite operands, storing every
// result; the host loops are kept scalar (no vectorisation), as one guest
// instruction is one host operation. Every figure is the median of several
// runs, in nanoseconds per operation.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "fp32.h"
#include "fp32_host.h"

namespace {

constexpr size_t COUNT = 1 << 14;  // operands per array: the arrays stay in cache
constexpr int PASSES = 16;         // passes over the arrays per measurement
constexpr int RUNS = 9;

uint32_t a_bits[COUNT], b_bits[COUNT], c_bits[COUNT], out_bits[COUNT];
float a_float[COUNT], b_float[COUNT], c_float[COUNT], out_float[COUNT];
int32_t out_int[COUNT];

// Finite operands with biased exponents in [lowest, lowest + span): of
// moderate magnitude, so that results stay finite and mostly normal, as in
// ordinary programs.
struct operand_range {
    uint32_t lowest, span;
    bool positive;
};
constexpr operand_range ORDINARY = {96, 64, false};
constexpr operand_range INT32_RANGE = {100, 58, false};  // magnitudes below 2^31
constexpr operand_range POSITIVE = {96, 64, true};

uint32_t random_operand(std::mt19937 &g, operand_range range) {
    uint32_t sign = range.positive ? 0 : g() & 0x80000000;
    uint32_t exponent = range.lowest + g() % range.span;
    return sign | (exponent << 23) | (g() & 0x7FFFFF);
}

void fill_operands(operand_range range) {
    std::mt19937 g(1);
    for (size_t i = 0; i < COUNT; i++) {
        a_bits[i] = random_operand(g, range);
        b_bits[i] = random_operand(g, range);
        c_bits[i] = random_operand(g, range);
        a_float[i] = std::bit_cast<float>(a_bits[i]);
        b_float[i] = std::bit_cast<float>(b_bits[i]);
        c_float[i] = std::bit_cast<float>(c_bits[i]);
    }
}

// Nanoseconds per operation of one measurement.
template <typename Body>
[[gnu::always_inline]] inline double time_passes(Body body) {
    auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < PASSES; pass++) {
#pragma clang loop vectorize(disable) interleave(disable)
        for (size_t i = 0; i < COUNT; i++) body(i);
        // The results must be stored in every pass, not once or never.
        asm volatile("" : : "r"(out_bits), "r"(out_float), "r"(out_int) : "memory");
    }
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / (double(PASSES) * COUNT);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Medians of the software, of the handlers' arithmetic (on the host where it
// stands in, inexact accrued as in any program that has rounded once) and of
// the host's instruction, in ns per operation; none for no such path.
struct timing {
    double software, handlers, host;
};
constexpr double NONE = -1;

// Alternates the loops RUNS times and keeps the medians.
template <typename... Body>
[[gnu::always_inline]] inline std::vector<double> medians(Body... bodies) {
    std::vector<std::vector<double>> ns(sizeof...(bodies));
    for (int run = 0; run < RUNS; run++) {
        size_t i = 0;
        ((ns[i++].push_back(time_passes(bodies))), ...);
    }
    std::vector<double> result;
    for (auto &v : ns) result.push_back(median(v));
    return result;
}

template <typename Software, typename Handlers, typename Host>
[[gnu::always_inline]] inline timing compare(Software software, Handlers handlers, Host host) {
    std::vector<double> m = medians(software, handlers, host);
    return {m[0], m[1], m[2]};
}

template <typename Software, typename Host>
[[gnu::always_inline]] inline timing compare(Software software, Host host) {
    std::vector<double> m = medians(software, host);
    return {m[0], NONE, m[1]};
}

void report(const char *name, timing t) {
    printf("%-12s %10.2f ", name, t.software);
    if (t.handlers == NONE) printf("%10s %10.2f %9.1fx %9s\n", "-", t.host, t.software / t.host, "-");
    else printf("%10.2f %10.2f %9.1fx %9.1fx\n", t.handlers, t.host, t.software / t.host, t.handlers / t.host);
}

// Round to nearest, inexact accrued as in any program that has rounded once.
constexpr uint8_t RNE = FP_ROUND_NEAREST_EVEN;
constexpr uint32_t ACCRUED = FP_FLAG_INEXACT;

// The handlers' way on the operands at i: the host where it stands in,
// else the software.
template <typename Software>
[[gnu::always_inline]] inline uint32_t by_handlers(uint32_t (*control)(uint8_t, uint32_t), size_t i,
                                                   float (*host)(float, float, float), Software software) {
    uint32_t result;
    if (fp32_host_try(control(RNE, ACCRUED), a_bits[i], b_bits[i], c_bits[i], host, &result)) return result;
    return software(a_bits[i], b_bits[i], c_bits[i]);
}

[[gnu::noinline, gnu::target("fma")]] timing compare_fma() {
    return compare([](size_t i) { out_bits[i] = fp32_fma(a_bits[i], b_bits[i], c_bits[i]); },
                   [](size_t i) {
                       out_bits[i] = by_handlers(fp32_host_fused_control, i, fp32_host_fused, fp32_fma);
                   },
                   [](size_t i) { out_float[i] = __builtin_fmaf(a_float[i], b_float[i], c_float[i]); });
}

}  // namespace

// Spins for a while, so that the first figures are not taken at a lower clock.
void warm_up() {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end)
        for (size_t i = 0; i < COUNT; i++) out_bits[i] = fp32_mul(a_bits[i], b_bits[i]);
}

int main() {
    fp_round_mode = FP_ROUND_NEAREST_EVEN;
    fill_operands(ORDINARY);
    warm_up();
    printf("%-12s %10s %10s %10s %10s %10s\n", "operation", "software", "handlers", "host", "software", "handlers");
    printf("%-12s %10s %10s %10s %10s %10s\n", "", "ns/op", "ns/op", "ns/op", "/ host", "/ host");
    report("add", compare([](size_t i) { out_bits[i] = fp32_add(a_bits[i], b_bits[i]); },
                          [](size_t i) {
                              out_bits[i] = by_handlers(fp32_host_control, i, fp32_host_sum,
                                                        [](uint32_t a, uint32_t b, uint32_t) {
                                                            return fp32_add(a, b);
                                                        });
                          },
                          [](size_t i) { out_float[i] = a_float[i] + b_float[i]; }));
    report("sub", compare([](size_t i) { out_bits[i] = fp32_sub(a_bits[i], b_bits[i]); },
                          [](size_t i) {
                              out_bits[i] = by_handlers(fp32_host_control, i, fp32_host_difference,
                                                        [](uint32_t a, uint32_t b, uint32_t) {
                                                            return fp32_sub(a, b);
                                                        });
                          },
                          [](size_t i) { out_float[i] = a_float[i] - b_float[i]; }));
    report("mul", compare([](size_t i) { out_bits[i] = fp32_mul(a_bits[i], b_bits[i]); },
                          [](size_t i) {
                              out_bits[i] = by_handlers(fp32_host_control, i, fp32_host_product,
                                                        [](uint32_t a, uint32_t b, uint32_t) {
                                                            return fp32_mul(a, b);
                                                        });
                          },
                          [](size_t i) { out_float[i] = a_float[i] * b_float[i]; }));
    report("div", compare([](size_t i) { out_bits[i] = fp32_div(a_bits[i], b_bits[i]); },
                          [](size_t i) {
                              out_bits[i] = by_handlers(fp32_host_control, i, fp32_host_quotient,
                                                        [](uint32_t a, uint32_t b, uint32_t) {
                                                            return fp32_div(a, b);
                                                        });
                          },
                          [](size_t i) { out_float[i] = a_float[i] / b_float[i]; }));
    if (__builtin_cpu_supports("fma")) report("fma", compare_fma());
    report("lt", compare([](size_t i) { out_bits[i] = fp32_lt(a_bits[i], b_bits[i]); },
                         [](size_t i) { out_bits[i] = a_float[i] < b_float[i]; }));
    fill_operands(INT32_RANGE);
    report("to_int32", compare([](size_t i) { out_int[i] = fp32_to_int32(a_bits[i], FP_ROUND_TOWARD_ZERO, true); },
                               [](size_t i) { out_int[i] = static_cast<int32_t>(a_float[i]); }));
    report("from_int32", compare([](size_t i) { out_bits[i] = int32_to_fp32(static_cast<int32_t>(a_bits[i])); },
                                 [](size_t i) { out_float[i] = static_cast<float>(static_cast<int32_t>(a_bits[i])); }));
    fill_operands(POSITIVE);
    report("sqrt", compare([](size_t i) { out_bits[i] = fp32_sqrt(a_bits[i]); },
                           [](size_t i) {
                               out_bits[i] = by_handlers(fp32_host_control, i, fp32_host_root,
                                                         [](uint32_t a, uint32_t, uint32_t) { return fp32_sqrt(a); });
                           },
                           [](size_t i) { out_float[i] = std::sqrt(a_float[i]); }));
    return 0;
}
