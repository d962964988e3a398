/*
 * Prints every failed assertion of the running test to the error output as file, line and message,
 * then flushes it, so that a death test's child can show its failures to the parent.
 */
#include "support/death_test_report.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace veltrin::testing {

void write_failures_to_stderr() {
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result->GetTestPartResult(i);
        if (part.failed()) {
            // A failure with no source file shows "?" in place of the name.
            std::fprintf(stderr, "%s:%d: Failure\n%s\n",
                         part.file_name() != nullptr ? part.file_name() : "?", part.line_number(),
                         part.message());
        }
    }
    std::fflush(stderr);
}

}  // namespace veltrin::testing
