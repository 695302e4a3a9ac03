/*
 * Passes the controller's answers from the message thread to the transfer's wait: answerArrived
 * and deviceChanged leave them, and take hands out the answer before the change. awaitReportAnswer
 * takes under the lock, else waits on the event until the deadline.
 */
#include "update/PendingAnswer.h"

#include "update/ReportProtocol.h"

#include <juce_core/juce_core.h>

#include <chrono>

void PendingAnswer::answerArrived (const uint8_t* inputReport)
{
    // After a change, reports are dropped until a wait takes the change or clear runs.
    if (changeKept)
        return;

    answerKept = true;
    answerCode = inputReport[reportProtocol::answerCodeOffset];
    answerValue = inputReport[reportProtocol::answerValueOffset];
}

void PendingAnswer::deviceChanged()
{
    changeKept = true;
}

void PendingAnswer::clear()
{
    answerKept = false;
    changeKept = false;
}

bool PendingAnswer::take (uint8_t& code, uint8_t& value)
{
    if (answerKept)
    {
        answerKept = false;
        code = answerCode;
        value = answerValue;
        return true;
    }

    if (changeKept)
    {
        changeKept = false;
        code = reportProtocol::noAnswer;
        value = 0;
        return true;
    }

    return false;
}

bool awaitReportAnswer (AutoResetEvent& reportEvent, PendingAnswer& pending,
                        const juce::CriticalSection& lock,
                        int timeoutMs, uint8_t& code, uint8_t& value)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        {
            const juce::ScopedLock taking (lock);

            if (pending.take (code, value))
                return true;
        }

        int leftMs = -1;

        if (timeoutMs >= 0)
        {
            // Rounded up, so 0.3 ms left waits 1 ms rather than ending early; a negative timeoutMs
            // keeps leftMs at -1 for wait.
            const auto left = std::chrono::ceil<std::chrono::milliseconds> (deadline - Clock::now()).count();

            if (left <= 0)
                return false;

            leftMs = (int) left;
        }

        if (! reportEvent.wait (leftMs))
            return false;
    }
}
