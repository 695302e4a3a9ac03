#include "update/OutcomeLine.h"

#include "update/FirmwareTransfer.h"

#include <cstdio>

namespace
{
    constexpr const char* program = "KVXUpdateProgram";

    // As the screens show a version: "1.23" for 123.
    std::string versionText (int version)
    {
        if (version < 0)
            return "unknown";

        char text[24];
        std::snprintf (text, sizeof (text), "%d.%02d", version / 100, version % 100);
        return text;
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
            return std::string (program) + ": update done: firmware " + versionText (deviceVersion)
                 + " -> " + versionText (packageVersion);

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
