#pragma once

// The command-line tools' common front door: their exit codes, the usage error (one line on
// stderr), --help, options as a table that also writes the help, and the numbers and
// versions they read from the command line.

#include "update/UpdatePackage.h"   // versionText, the program's own "X.YZ" of a version

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace toolSupport
{
    constexpr int exitSuccess = 0;
    constexpr int exitFailure = 1;   // the tool ran and what it checked or made did not hold
    constexpr int exitUsage = 2;

    // Says "TOOL: MESSAGE" on stderr; exitUsage, for `return usageError (...)`.
    int usageError (const std::string& tool, const std::string& message);

    bool isHelp (const std::string& argument);

    // For a tool whose arguments are operands only (files or folders), from `fewest` to
    // `most` of them: a lone -h or --help prints `help` and ends the tool with exitSuccess;
    // another count, an empty operand or one that starts with '-' is the usage error "TOOL:
    // expected USAGE (see --help)". Nothing when the tool goes on with argv[1..].
    struct Operands
    {
        const char* tool;
        const char* help;
        int fewest;
        int most;
        const char* expected;   // what the usage error says it expected
    };

    std::optional<int> frontDoor (const Operands& operands, int argc, char* argv[]);

    // A lone -h or --help prints `help`; exitSuccess then, nothing otherwise.
    std::optional<int> answerHelp (const char* help, int argc, char* argv[]);

    // A decimal integer within [lowest, highest], 0 <= lowest, highest below 2^32: digits only
    // (no sign, no blanks), read as the library reads its own files; false when malformed or outside.
    bool parseInt (const std::string& text, long lowest, long highest, long& value);

    // "X.YZ" (X one or two digits) as X × 100 + YZ, from lowest to highest; -1 when
    // malformed or outside.
    int parseVersion (const std::string& text, int lowest, int highest);

    // One row of a tool's option table: its name, its argument, what a good value is, its
    // help and what it sets. `take` gets the value (empty for an option without argument)
    // and returns false when the value is not good: the usage error is then `problem` if
    // `take` set one, else "NAME 'VALUE' is not RANGE".
    struct Option
    {
        std::string name;                // "--delay", or "-o, --output" for an option with a short name
        std::string argument;            // "MS"; empty when it takes none
        std::string range;               // "0 to 10000 ms"; the help's "{range}" stands for it
        std::string text;                // the help's words; '\n' continues on the next line
        std::function<bool (const std::string& value, std::string& problem)> take;

        bool answers (const std::string& argument) const;
    };

    using OptionTable = std::vector<Option>;

    // The row of -h and --help, which the caller answers before taking the options.
    Option helpOption();

    // The row of an option without argument that sets `set`.
    Option flag (const std::string& name, const std::string& text, bool& set);

    // The help's lines for the table, each option's words beside its name and argument.
    std::string optionHelp (const OptionTable& table);

    // A whole help: what comes before the options (the usage line and what the tool does),
    // the table's lines, and what comes after them (the exit status), a blank line between.
    std::string helpText (const std::string& before, const OptionTable& table, const std::string& after);

    // Takes `arguments` against the table: each must be an option of the table (with its
    // value when it has an argument), or, when `operands` is given, an operand (not starting
    // with '-'), collected there. The usage error's message when one is neither, empty when
    // all were taken. -h and --help are the caller's, before this.
    std::string takeOptions (const OptionTable& table, const std::vector<std::string>& arguments,
                             const std::string& unknownOption = "unknown option",
                             std::vector<std::string>* operands = nullptr);
}
