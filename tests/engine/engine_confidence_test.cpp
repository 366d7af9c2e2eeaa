// Confidence-interval iteration.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "tplib.h"
#include "tpsh.h"

namespace {

// Drives the engine's confidence arithmetic and its stop rule through the engine's global
// variables, without a network. calculate_confidence folds one iteration at a time into means and
// variances and turns them into margins: the allowed interval minus the measured width, so a
// negative margin means not yet confident. The stop rule reads the resulting confidence, and the
// warning block prints the widths. As this state is global, the fixture resets it before a test,
// and a new series within a test needs init_stat first.
class EngineConfidence : public ::testing::Test {
protected:
    void SetUp() override { enginetest::resetEngine(); }
};

struct TCase {
    int level;
    int freedom;
    double value;
};

// The lookup is exact, with no interpolation. Level 90 has no values and yields 0.0; freedom 31
// yields the 2.750 of freedom 30.
TEST_F(EngineConfidence, CriticalValues) {
    const TCase cases[] = {
        {95, 1, 12.706}, {99, 1, 63.657}, {95, 2, 4.303}, {99, 2, 9.925}, {95, 10, 2.228},
        {99, 10, 3.169}, {95, 30, 2.042}, {99, 30, 2.750}, {95, 29, 2.045}, {99, 15, 2.947},
        {90, 5, 0.0},    {99, 31, 2.750},  // beyond the table: the last row, never past the array
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(confid(c.level, c.freedom), c.value) << c.level << "," << c.freedom;
}

TEST_F(EngineConfidence, WorkedExample) {
    confidence_level = 99;
    interval = 0.10;
    EXPECT_EQ(calculate_confidence(1, 1.0, 100.0, -1, -1, -1, -1), 100.0);
    // One iteration decides nothing: the margins keep what they held.
    EXPECT_EQ(result_confid, -10.0);
    EXPECT_EQ(confidence, -10.0);

    // Both values lie 0.25 from the mean 100.25, so the variance is (0.0625 + 0.0625) / 2 =
    // 0.0625. The width is about 0.317, which leaves a margin of about -0.217.
    calculate_confidence(2, 1.0, 100.5, -1, -1, -1, -1);
    EXPECT_DOUBLE_EQ(measured_mean_result, 100.25);
    EXPECT_DOUBLE_EQ(measured_var_result, 0.0625);
    EXPECT_NEAR(result_confid, 0.10 - 2 * 63.657 * 0.25 / 100.25, 1e-9);
    EXPECT_DOUBLE_EQ(loc_cpu_confid, 0.10);  // not measured: -1 every time, no spread
    EXPECT_DOUBLE_EQ(rem_cpu_confid, 0.10);
    // The worst margin decides: about -0.217 for the result against 0.10 for both CPU figures.
    EXPECT_EQ(confidence, result_confid);
    EXPECT_TRUE(confidence < 0);

    // The elapsed mean becomes (1 + 1 + 4) / 3 = 2.0, while figures passed as -1 average to -1 and
    // stay recognisable as not measured.
    calculate_confidence(3, 4.0, 99.8, -1, -1, -1, -1);
    float elapsed, lcpu, rcpu, lsd, rsd;
    double thruput;
    retrieve_confident_values(&elapsed, &thruput, &lcpu, &rcpu, &lsd, &rsd);
    EXPECT_FLOAT_EQ(elapsed, 2.0f);
    EXPECT_NEAR(thruput, (100.0 + 100.5 + 99.8) / 3, 1e-9);
    EXPECT_FLOAT_EQ(lcpu, -1.0f);
    EXPECT_FLOAT_EQ(rsd, -1.0f);
}

TEST_F(EngineConfidence, DegenerateSeriesGiveNoNaN) {
    const std::vector<std::vector<double>> series = {
        {100.1, 100.1, 100.1},  // rounding would make the variance negative
        {0.0, 0.0, 0.0},        // a stream that lost everything
        {-1.0, 1.0},            // spread around a zero mean
    };
    interval = 0.10;
    for (const auto& values : series) {
        init_stat();
        int n = 0;
        // The value goes in as throughput and as local CPU, so both margins meet the degenerate
        // mean.
        for (double v : values) calculate_confidence(++n, 1.0, v, v, -1, -1, -1);
        EXPECT_FALSE(std::isnan(result_confid));
        EXPECT_FALSE(std::isnan(loc_cpu_confid));
        EXPECT_FALSE(std::isnan(confidence));
        EXPECT_GE(measured_var_result, 0.0);
    }
    init_stat();
    calculate_confidence(1, 1.0, 100.1, -1, -1, -1, -1);
    calculate_confidence(2, 1.0, 100.1, -1, -1, -1, -1);
    EXPECT_DOUBLE_EQ(result_confid, 0.10) << "identical values: width 0";
    EXPECT_GE(confidence, 0.0);
    // No iteration at all: nothing is divided by zero.
    init_stat();
    EXPECT_EQ(calculate_confidence(0, 1.0, 5.0, 1, 1, 1, 1), 5.0);
    EXPECT_EQ(measured_mean_result, 0.0);
}

// The CPU mean is -3.0. A width divided by that signed mean would be negative and lift the margin
// above the interval, as if the result were certain.
TEST_F(EngineConfidence, NegativeCpuMeanDoesNotLookCertain) {
    interval = 0.10;
    calculate_confidence(1, 1.0, 100.0, -2.0, -1, -1, -1);
    calculate_confidence(2, 1.0, 100.0, -4.0, -1, -1, -1);
    EXPECT_LT(loc_cpu_confid, 0.0);
}

struct StopCase {
    int max;
    int min;
    int confidentAfter;  // 0: never
    int runs;
    bool warning;
};

// Runs the stop rule as the tests do, with a series that becomes confident
// after a chosen iteration.
int runSeries(const StopCase& c, bool& warning) {
    iteration_max = c.max;
    iteration_min = c.min;
    init_stat();
    int runs = 0;
    for (confidence_iteration = 1; confidence_wants_iteration(confidence_iteration); ++confidence_iteration) {
        ++runs;
        // Confidence is set only from the second iteration on, since one iteration decides
        // nothing.
        if (confidence_iteration >= 2) confidence = (c.confidentAfter && confidence_iteration >= c.confidentAfter) ? 0.01 : -0.5;
    }
    warning = confidence_warning_due();
    return runs;
}

TEST_F(EngineConfidence, StopRule) {
    // The minimum is run even when confidence comes earlier: 5, 5, 2 gives 5 runs. Past the
    // minimum, a series that never gets confident stops short of the maximum: 10, 2, 0 gives 9
    // runs and a warning.
    const StopCase cases[] = {
        {1, 1, 0, 1, false}, {10, 2, 0, 9, true},  {10, 2, 3, 3, false}, {10, 2, 2, 2, false},
        {5, 5, 2, 5, false}, {5, 5, 0, 5, true},   {0, 0, 0, 0, false},  {2, 1, 0, 1, true},
        {30, 1, 0, 29, true},
    };
    for (const auto& c : cases) {
        bool warning = false;
        EXPECT_EQ(runSeries(c, warning), c.runs) << c.max << "," << c.min << " confident after " << c.confidentAfter;
        EXPECT_EQ(warning, c.warning) << c.max << "," << c.min;
    }
}

TEST_F(EngineConfidence, WarningBlock) {
    interval = 0.10;
    result_confid = -0.2;
    loc_cpu_confid = 0.1;
    rem_cpu_confid = 0.07;
    char* text = nullptr;
    size_t size = 0;
    where = open_memstream(&text, &size);
    display_confidence();
    // The stream must be closed before text is read, because open_memstream sets the pointer only
    // on a flush or close. The buffer is then the caller's to free.
    fclose(where);
    where = stdout;
    EXPECT_STREQ(text,
                 "!!! WARNING\n"
                 "!!! Desired confidence was not achieved within the specified iterations.\n"
                 "!!! This implies that there was variability in the test environment that\n"
                 "!!! must be investigated before going further.\n"
                 "!!! Confidence intervals: Throughput      : 30.0%\n"
                 "!!!                       Local CPU util  :  0.0%\n"
                 "!!!                       Remote CPU util :  3.0%\n\n");
    free(text);
}

}  // namespace
