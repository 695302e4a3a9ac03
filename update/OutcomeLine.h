#pragma once

// The one line the program writes about how its run went, for whoever reports a problem:
// why the package was refused, why an update failed, or the versions of an update that
// worked. The screens show only the outcome; this line says why. It goes to stderr and, on
// Windows, to the debugger output as well, where a debug viewer shows it for a program
// started from its icon.

#include <string>

struct TransferOutcome;

namespace outcomeLine
{
    // "KVXUpdateProgram: package error: <path>: <the check's reason>"
    std::string packageRefused (const std::string& packagePath, const std::string& reason);

    // "KVXUpdateProgram: update failed: <the transfer's reason>", or on success
    // "KVXUpdateProgram: update done: firmware 1.23 -> 1.24" (the controller's version when
    // the update started, then the package's).
    std::string updateEnded (const TransferOutcome& outcome, int deviceVersion, int packageVersion);

    // Writes `line` and a line feed to stderr at once, and to the platform's debugger output.
    void write (const std::string& line);

    // The platform's part of write: OutputDebugStringA on Windows, nothing elsewhere.
    void sendToDebugger (const std::string& lineWithFeed);
}
