/*
 * Turns a refused package or a finished transfer into one line that starts with the program name,
 * and writes that line with a line feed to stderr, flushed, then to the platform's debugger output
 * through sendToDebugger.
 */
#include "update/OutcomeLine.h"

#include "update/FirmwareTransfer.h"
#include "update/UpdatePackage.h"

#include <cstdio>

namespace
{
    constexpr const char* program = "KVXUpdateProgram";

    std::string shownVersion (int version)
    {
        // Negative versions, such as the -1 an invalid package keeps, read "unknown"; 124 reads
        // "1.24" through versionText.
        return version < 0 ? "unknown" : versionText (version);
    }
}

namespace outcomeLine
{
    std::string packageRefused (const std::string& packagePath, const std::string& reason)
    {
        return std::string (program) + ": package error: " + packagePath + ": " + reason;
    }

    std::string updateEnded (const TransferOutcome& outcome, int deviceVersion, int packageVersion)
    {
        if (outcome.done)
            return std::string (program) + ": update done: firmware " + shownVersion (deviceVersion)
                 + " -> " + shownVersion (packageVersion);

        return std::string (program) + ": update failed: " + outcome.reason;
    }

    void write (const std::string& line)
    {
        const auto withFeed = line + "\n";
        std::fputs (withFeed.c_str(), stderr);
        std::fflush (stderr);
        sendToDebugger (withFeed);
    }
}
