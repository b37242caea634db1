// Process-wide state (the one GL context, class slots, flags) can only be tested from its start in a new process.
// RunInFreshProcess runs a body in a fresh process of this test program: the expectations are checked there, their
// failures are written to the child's error output (which the parent shows), and the test fails unless all passed.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace fresh_process_detail {

// Runs ABody with its expectations intercepted; prints the failures and answers the exit code.
template <class TBody>
int RunAndReport(TBody& ABody) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        ABody();
    }
    int code = 0;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& result = results.GetTestPartResult(i);
        if (!result.failed()) continue;
        code = 1;
        std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
                     result.message());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
}

}  // namespace fresh_process_detail

template <class TBody>
void RunInFreshProcess(TBody ABody) {
    // "threadsafe" starts the test program anew instead of forking a process that already holds GL state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(fresh_process_detail::RunAndReport(ABody)), ::testing::ExitedWithCode(0), "");
}
