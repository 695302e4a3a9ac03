// The tools' common front door: each tool's --help and usage error, and the option table
// that reads the arguments and writes the help.

#include "tools/ToolSupport.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

using namespace toolSupport;

TEST (ToolFrontDoor, EveryToolHasHelpAndSaysAUsageErrorInOneLineWithStatusTwo)
{
    for (const char* tool : { "kvx-package", "kvx-devsim", "kvx-languages", "kvx-draw-warning", "kvx-draw-icon",
                              "kvx-contact-sheet", "kvx-bitmap-seeds", "kvx-layout" })
    {
        SCOPED_TRACE (tool);
        const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                 .getSiblingFile (tool).getFullPathName();

        juce::ChildProcess help;
        // An ASSERT failure here leaves the whole test, so the tools later in the list go
        // unchecked. Each tool is looked up by its bare name in the test executable's folder.
        ASSERT_TRUE (help.start (juce::StringArray { program, "--help" }, juce::ChildProcess::wantStdOut));
        // Only standard output is captured for --help, so help written to standard error fails
        // this check. readAllProcessOutput reads to the end of the stream, and the wait afterwards
        // collects the exit code within ten seconds.
        EXPECT_TRUE (help.readAllProcessOutput().startsWith ("Usage: " + juce::String (tool)));
        help.waitForProcessToFinish (10000);
        EXPECT_EQ (help.getExitCode(), (juce::uint32) exitSuccess);

        juce::ChildProcess wrong;
        // Only standard error is captured here, so a usage error written to standard output leaves
        // said empty and fails both checks below.
        ASSERT_TRUE (wrong.start (juce::StringArray { program, "--frobnicate" }, juce::ChildProcess::wantStdErr));
        const auto said = wrong.readAllProcessOutput();
        wrong.waitForProcessToFinish (10000);
        EXPECT_EQ (wrong.getExitCode(), (juce::uint32) exitUsage);
        EXPECT_TRUE (said.startsWith (juce::String (tool) + ": ")) << said;
        // trimEnd drops the final newline, and then no newline may remain. "kvx-layout: unknown
        // option\n" passes; a second line of usage text fails.
        EXPECT_TRUE (said.endsWith ("\n") && said.trimEnd().indexOfChar ('\n') < 0) << said;
    }
}

// parseVersion reads X.YZ as 100 * X + YZ and gives -1 for a malformed text or a value outside
// [lowest, highest]. "12.30" is 1230, too high for 1..999 but fine in 0..9999. "0.00" is 0, below
// 1. "123.45" would be 12345, beyond 9999. "1.2", ".23", "1,23", "1.2x" and "" are malformed.
TEST (ToolSupport, VersionsAreXYZWithinTheRangeAsked)
{
    struct Case { const char* text; int lowest; int highest; int version; };
    const Case cases[] = {
        { "1.23", 1, 999, 123 },   { "0.01", 1, 999, 1 },      { "0.00", 1, 999, -1 },
        { "12.30", 1, 999, -1 },   { "12.30", 0, 9999, 1230 }, { "99.99", 0, 9999, 9999 },
        { "1.2", 0, 9999, -1 },    { "123.45", 0, 9999, -1 },  { ".23", 0, 9999, -1 },
        { "1,23", 0, 9999, -1 },   { "1.2x", 0, 9999, -1 },    { "", 0, 9999, -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseVersion (c.text, c.lowest, c.highest), c.version) << c.text;
}

TEST (ToolSupport, TheOptionTableTakesArgumentsAndWritesTheHelpWithItsRanges)
{
    long count = 0;
    bool loud = false;
    // Each row gives the spellings, the value's name (empty for a flag), the range text, the help
    // text with {range} replaced by that range, and a handler that stores the value and returns
    // false on a problem.
    OptionTable table {
        { "-c, --count", "N", "1 to 5", "how many, {range}\nsecond line",
          [&count] (const std::string& value, std::string&) { return parseInt (value, 1, 5, count); } },
        { "--loud", {}, {}, "say more", [&loud] (const std::string&, std::string&) { return loud = true; } },
        { "--name", "TEXT", {}, "a name",
          [] (const std::string& value, std::string& problem)
          {
              // A handler may word its own problem. --count sets none, so takeOptions words it
              // from the range: "--count '6' is not 1 to 5".
              problem = value.empty() ? "--name needs letters" : "";
              return problem.empty();
          } },
    };

    // Each line is indented two spaces, with spellings and value name padded to column 22. A
    // newline in the help continues at that same column.
    EXPECT_EQ (optionHelp (table), "  -c, --count N       how many, 1 to 5\n"
                                   "                      second line\n"
                                   "  --loud              say more\n"
                                   "  --name TEXT         a name\n");

    std::vector<std::string> operands;
    // With an operands vector, a non-option word like "file" is collected rather than refused. The
    // short spelling -c takes the next argument, "3". An empty string means no problem.
    EXPECT_EQ (takeOptions (table, { "-c", "3", "file", "--loud" }, "unknown option", &operands), "");
    EXPECT_EQ (count, 3);
    EXPECT_TRUE (loud);
    EXPECT_EQ (operands, std::vector<std::string> { "file" });

    struct Case { std::vector<std::string> arguments; const char* problem; };
    // These calls pass no operands vector and no unknown text, yet unknown arguments still read
    // "unknown option '...' (see --help)".
    const Case cases[] = {
        { { "--count", "6" }, "--count '6' is not 1 to 5" },
        { { "--count" }, "--count needs a value" },
        { { "--name", "" }, "--name needs letters" },
        { { "--quiet" }, "unknown option '--quiet' (see --help)" },
        { { "file" }, "unknown option 'file' (see --help)" },   // no operands asked for
    };

    for (const auto& c : cases)
        EXPECT_EQ (takeOptions (table, c.arguments), c.problem);
}
