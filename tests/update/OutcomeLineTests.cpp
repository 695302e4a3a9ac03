/*
 * Checks the single line printed when an update ends: a failure quotes the transfer's reason, a
 * success shows device and package firmware as hundredths with two decimals, or "unknown" for -1,
 * and a refused package names its path and reason. write puts the line on stderr with one trailing
 * newline.
 */
#include "update/FirmwareTransfer.h"
#include "update/OutcomeLine.h"

#include <gtest/gtest.h>

// The lines a person reporting a problem copies: what the guide tells them to look for.
TEST (OutcomeLine, NamesTheCauseOrTheVersionsInOneLine)
{
    struct Case { TransferOutcome outcome; int deviceVersion; int packageVersion; const char* line; };
    // The padding to two decimals shows here: 5 prints as 0.05 and 1000 as 10.00. The reason text
    // of a failure is quoted unchanged.
    const Case cases[] = {
        { { false, "section 2, data report 2: answer 0xFD (rejected), expected proceed" }, 123, 124,
          "KVXUpdateProgram: update failed: section 2, data report 2: answer 0xFD (rejected), expected proceed" },
        { { true, "" }, 123, 124, "KVXUpdateProgram: update done: firmware 1.23 -> 1.24" },
        { { true, "" }, 5, 1000, "KVXUpdateProgram: update done: firmware 0.05 -> 10.00" },
        { { true, "" }, -1, 124, "KVXUpdateProgram: update done: firmware unknown -> 1.24" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (outcomeLine::updateEnded (c.outcome, c.deviceVersion, c.packageVersion), c.line);

    EXPECT_EQ (outcomeLine::packageRefused ("/home/dj/KVX-70_UP.upd", "file not found"),
               "KVXUpdateProgram: package error: /home/dj/KVX-70_UP.upd: file not found");
}

TEST (OutcomeLine, IsWrittenToStderrAsOneWholeLine)
{
    testing::internal::CaptureStderr();
    outcomeLine::write ("KVXUpdateProgram: update failed: header: no answer within 10000 ms");
    EXPECT_EQ (testing::internal::GetCapturedStderr(),
               "KVXUpdateProgram: update failed: header: no answer within 10000 ms\n");
}
