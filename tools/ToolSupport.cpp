/*
 * Handles the command-line tools' shared arguments: help, usage errors, operand checks, numbers
 * and versions, and the option table. A tool whose arguments are only operands calls frontDoor.
 * Otherwise the tool answers --help itself, then hands the remaining arguments to takeOptions,
 * which finds each argument's row through Option::answers and passes its value to that row's take.
 * optionHelp writes the help from the same table, so the options accepted and the options
 * described come from one list.
 */
#include "tools/ToolSupport.h"

#include "devhid/DecimalText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace toolSupport
{
    namespace
    {
        // Where an option's words begin in the help, after "  NAME ARGUMENT".
        constexpr size_t textColumn = 22;

        // Puts `range` in place of each "{range}". The search resumes after the inserted text, so
        // a range that itself contains "{range}" is not expanded again. With range "0 to 10000
        // ms", "delay, {range}" becomes "delay, 0 to 10000 ms".
        std::string withRange (std::string text, const std::string& range)
        {
            for (auto at = text.find ("{range}"); at != std::string::npos; at = text.find ("{range}", at + range.size()))
                text.replace (at, 7, range);
            return text;
        }
    }

    int usageError (const std::string& tool, const std::string& message)
    {
        std::cerr << tool << ": " << message << '\n';
        return exitUsage;
    }

    bool isHelp (const std::string& argument)
    {
        return argument == "-h" || argument == "--help";
    }

    std::optional<int> answerHelp (const char* help, int argc, char* argv[])
    {
        // Only a single argument counts: "tool -h x" is not help here.
        if (argc != 2 || ! isHelp (argv[1]))
            return std::nullopt;

        std::fputs (help, stdout);
        return exitSuccess;
    }

    std::optional<int> frontDoor (const Operands& operands, int argc, char* argv[])
    {
        // Help is checked before the count, so a lone -h is answered even for a tool that needs
        // two operands.
        if (const auto helped = answerHelp (operands.help, argc, argv))
            return helped;

        const int count = argc - 1;
        bool plain = count >= operands.fewest && count <= operands.most;

        // Runs only when the count is right, and stops at the first operand that is empty or
        // starts with '-'.
        for (int i = 1; i < argc && plain; ++i)
            plain = argv[i][0] != '-' && argv[i][0] != '\0';

        if (! plain)
            return usageError (operands.tool, std::string ("expected ") + operands.expected + " (see --help)");

        return std::nullopt;
    }

    bool parseInt (const std::string& text, long lowest, long highest, long& value)
    {
        uint32_t digits = 0;

        // A negative lowest or an empty range is refused before parsing. The upper bound is handed
        // to devhid::parseDecimal as its limit; the lower bound is checked here.
        if (lowest < 0 || highest < lowest || ! devhid::parseDecimal (text, (uint32_t) highest, digits) || (long) digits < lowest)
            return false;

        value = (long) digits;
        return true;
    }

    int parseVersion (const std::string& text, int lowest, int highest)
    {
        const auto dot = text.find ('.');
        // The dot must sit at index 1 or 2 with exactly two characters after it: "1.05" and
        // "12.34" pass, while ".50", "1.5" and "123.45" do not.
        if (dot == std::string::npos || dot == 0 || dot > 2 || text.size() != dot + 3)
            return -1;

        for (size_t i = 0; i < text.size(); ++i)
            if (i != dot && (text[i] < '0' || text[i] > '9'))
                return -1;

        // With the form checked, atoi sees only digits: "1.05" gives 1 × 100 + 5 = 105.
        const int version = std::atoi (text.substr (0, dot).c_str()) * 100 + std::atoi (text.substr (dot + 1).c_str());
        return version >= lowest && version <= highest ? version : -1;
    }

    bool Option::answers (const std::string& given) const
    {
        // "-o, --output" answers to "-o" and to "--output"; a name without ", " answers only to
        // itself.
        const auto comma = name.find (", ");
        return comma == std::string::npos ? given == name
                                          : given == name.substr (0, comma) || given == name.substr (comma + 2);
    }

    Option helpOption()
    {
        // Its take accepts anything and sets nothing, since help has already been answered before
        // the options are taken.
        return { "-h, --help", {}, {}, "show this help", [] (const std::string&, std::string&) { return true; } };
    }

    Option flag (const std::string& name, const std::string& text, bool& set)
    {
        // `set` is captured by reference, so the bool must outlive the table; the assignment's
        // value, true, is what take returns.
        return { name, {}, {}, text, [&set] (const std::string&, std::string&) { return set = true; } };
    }

    std::string optionHelp (const OptionTable& table)
    {
        std::string help;

        for (const auto& option : table)
        {
            auto head = "  " + option.name + (option.argument.empty() ? "" : " " + option.argument);
            // Pads the head to column 22, always leaving at least one space; a head of 22
            // characters or more gets one space, and its words start further right.
            head.resize (std::max (head.size() + 1, textColumn), ' ');
            const auto text = withRange (option.text, option.range);
            size_t start = 0;

            for (;;)
            {
                const auto end = text.find ('\n', start);
                // On the last line end is npos, and substr takes the rest of the text.
                help += head + text.substr (start, end - start) + "\n";

                if (end == std::string::npos)
                    break;

                // Continuation lines start blank up to the text column, under the first line's
                // words.
                head.assign (textColumn, ' ');
                start = end + 1;
            }
        }

        return help;
    }

    std::string helpText (const std::string& before, const OptionTable& table, const std::string& after)
    {
        return before + "\n" + optionHelp (table) + "\n" + after;
    }

    std::string takeOptions (const OptionTable& table, const std::vector<std::string>& arguments,
                             const std::string& unknownOption, std::vector<std::string>* operands)
    {
        // The first problem ends the walk with its message, and later arguments are not taken;
        // options before it have already run their take.
        for (size_t i = 0; i < arguments.size(); ++i)
        {
            const auto& given = arguments[i];

            // Without `operands`, anything that is not an option, even an empty argument, is
            // looked up in the table and reported as unknown.
            if (operands != nullptr && (given.empty() || given[0] != '-'))
            {
                operands->push_back (given);
                continue;
            }
            const auto option = std::find_if (table.begin(), table.end(),
                                              [&given] (const Option& o) { return o.answers (given); });

            if (option == table.end())
                return unknownOption + " '" + given + "' (see --help)";

            // An option with an argument takes the next argument as its value, even one that
            // starts with '-'.
            if (! option->argument.empty() && i + 1 >= arguments.size())
                return given + " needs a value";

            const auto value = option->argument.empty() ? std::string() : arguments[++i];
            std::string problem;

            if (! option->take (value, problem))
                return problem.empty() ? given + " '" + value + "' is not " + option->range : problem;
        }

        return {};
    }
}
