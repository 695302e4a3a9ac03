#pragma once

// How an answer of the controller reaches the transfer's waits in the program: the message
// thread leaves each input report (or a device change) in a PendingAnswer under a lock and
// signals an event; awaitReportAnswer, the body of a TransferLink's awaitAnswer, takes it.

#include "update/AutoResetEvent.h"

#include <cstdint>

namespace juce { class CriticalSection; }

// What the message thread has left for the transfer's next wait, kept beside `inputReport`
// and under the same lock. Device events and input reports are handled one after another on
// the message thread, but the transfer may get to read only after several of them: a
// controller that answers and goes away at once (as it does after writing its firmware)
// leaves an answer and a device change, and both must be seen, the answer first.
class PendingAnswer
{
public:
    // An input report has been copied into `inputReport` while the transfer runs: bytes 0
    // and 1 are kept as the answer to the report last sent (a later report replaces them).
    // A report behind a device change that no wait has seen yet answers nothing the transfer
    // sent, and is not kept.
    void answerArrived (const uint8_t* inputReport);

    // The controller went away or came back, or the program is quitting: the first wait that
    // finds no answer kept reads the empty answer (code 0x00), which no step accepts.
    void deviceChanged();

    // Forgets both; before the transfer starts.
    void clear();

    // Takes what is kept, an answer before a device change. False when nothing is.
    bool take (uint8_t& code, uint8_t& value);

private:
    bool answerKept = false;
    uint8_t answerCode = 0;
    uint8_t answerValue = 0;
    bool changeKept = false;
};

// The program's way of awaiting an answer, for its TransferLink: takes what `pending` holds
// (under `lock`, which the message thread holds while it fills it), else waits on
// `reportEvent` (auto-reset; set after `pending` has been filled) and looks again, until the
// time is up. A signal that left nothing behind (its answer was taken already) waits on.
bool awaitReportAnswer (AutoResetEvent& reportEvent, PendingAnswer& pending,
                        const juce::CriticalSection& lock,
                        int timeoutMs, uint8_t& code, uint8_t& value);
