/*
 * Parses fault descriptions of the form KIND@POINT that make a simulated controller misbehave at a
 * chosen point of an update, and turns them back into readable text. ControllerFault::parse splits
 * at the first '@', hands the point to FaultPoint::parse, and then matches the kind against fixed
 * names or name=value forms, filling `error` when nothing matches. A point that cannot be parsed
 * has kind none and number 0.
 */
#include "tools/devsim/ControllerFault.h"

#include "devhid/DecimalText.h"
#include "update/ReportProtocol.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{
    // A whole decimal number from 1 to 1,000,000; 0 when malformed.
    int parseCount (const std::string& text)
    {
        // Callers take any result below 1 as a rejection.
        uint32_t value = 0;
        return devhid::parseDecimal (text, 1000000, value) ? (int) value : 0;
    }
}

// Only the low byte is printed, so 0x1A5 gives "0xA5".
std::string hexByte (unsigned value)
{
    char text[8];
    std::snprintf (text, sizeof (text), "0x%02X", value & 0xFF);
    return text;
}

FaultPoint FaultPoint::parse (const std::string& text)
{
    FaultPoint point;

    // A bare "status" means the first status query; rfind with position 0 is a prefix test for the
    // numbered forms.
    if (text == "header")
        point.kind = header;
    else if (text == "status")
    {
        point.kind = statusQuery;
        point.number = 1;
    }
    else if (text.rfind ("status:", 0) == 0)
    {
        point.number = parseCount (text.substr (7));
        if (point.number >= 1)
            point.kind = statusQuery;
    }
    else if (text.rfind ("section:", 0) == 0)
    {
        point.number = parseCount (text.substr (8));
        // A section number must also lie within the package's section count.
        if (point.number >= 1 && point.number <= packageLayout::sectionCount)
            point.kind = sectionStart;
    }
    else if (text.rfind ("data:", 0) == 0)
    {
        point.number = parseCount (text.substr (5));
        if (point.number >= 1)
            point.kind = dataReport;
    }

    // Resets the number, so a rejected "section:99" reads as number 0, not 99.
    if (point.kind == none)
        point.number = 0;

    return point;
}

std::string FaultPoint::describe() const
{
    switch (kind)
    {
        case header:       return "the header";
        case sectionStart: return "the start of section " + std::to_string (number);
        case dataReport:   return "data report " + std::to_string (number);
        case statusQuery:  return number == 1 ? "the first status query"
                                              : "status query " + std::to_string (number);
        case none:         break;
    }
    return "nothing";
}

bool ControllerFault::parse (const std::string& text, ControllerFault& fault, std::string& error)
{
    const auto at = text.find ('@');
    // Using min with the size turns a missing '@' (npos) into the whole text; the same is done for
    // '='.
    const auto kind = text.substr (0, std::min (at, text.size()));
    const auto name = kind.substr (0, std::min (kind.find ('='), kind.size()));
    const auto hasValue = kind.find ('=') != std::string::npos;
    // For "late=250@data:3", `kind` is "late=250", `name` is "late" and `value` is "250".
    const auto value = hasValue ? kind.substr (name.size() + 1) : std::string();

    // Cleared before any check, so a failed parse leaves a default fault apart from what `counted`
    // sets.
    fault = {};

    if (at == std::string::npos)
    {
        error = "'" + text + "' is not KIND@POINT";
        return false;
    }

    fault.at = FaultPoint::parse (text.substr (at + 1));

    if (fault.at.kind == FaultPoint::none)
    {
        error = "'" + text.substr (at + 1) + "' is not header, section:K, data:N, status or status:N";
        return false;
    }

    struct Plain { const char* name; Kind kind; };
    // "wrong" is answerCode with reportProtocol::rejected as its code.
    static const Plain plain[] = { { "silent", silent }, { "wrong", answerCode }, { "leave", leave },
                                   { "duplicate", duplicate }, { "garbage", garbage },
                                   { "unsolicited", unsolicited }, { "stall", stall } };

    for (const auto& p : plain)
    {
        // Plain names take no value, so "silent=1" reaches the final error.
        if (name == p.name && ! hasValue)
        {
            fault.kind = p.kind;
            fault.code = p.kind == answerCode ? reportProtocol::rejected : 0;
            return true;
        }
    }

    if (name == "answer" && hasValue)
    {
        char* end = nullptr;
        // Base 0 takes decimal, 0x-prefixed hex or 0-prefixed octal: "16" and "0x10" both give 16,
        // "010" gives 8. The empty check is needed because strtol on "" leaves `end` on the
        // terminator.
        const auto code = std::strtol (value.c_str(), &end, 0);

        if (! value.empty() && *end == '\0' && code >= 0 && code <= 255)
        {
            fault.kind = answerCode;
            fault.code = (uint8_t) code;
            return true;
        }

        error = "answer '" + value + "' is not a byte 0 to 0xFF";
        return false;
    }

    // A count of milliseconds or reports, within what a test can sensibly ask for.
    auto counted = [&] (Kind counting, int& target, int highest, const char* unit)
    {
        // The kind is set before the count is checked, so it stays set when the count is rejected.
        fault.kind = counting;
        target = parseCount (value);

        if (target >= 1 && target <= highest)
            return true;

        error = name + " '" + value + "' is not 1 to " + std::to_string (highest) + " " + unit;
        return false;
    };

    // `late` allows up to 600000 ms and `flood` up to 100000 reports.
    if (name == "late" && hasValue)
        return counted (late, fault.milliseconds, 600000, "ms");

    if (name == "flood" && hasValue)
        return counted (flood, fault.count, 100000, "reports");

    error = "'" + kind + "' is not silent, wrong, answer=0xNN, late=MS, leave, duplicate, garbage, flood=N, unsolicited or stall";
    return false;
}

std::string ControllerFault::describe() const
{
    const auto point = at.describe();

    switch (kind)
    {
        case silent:      return "no answer to " + point;
        case answerCode:  return "answer " + hexByte (code) + " to " + point;
        case late:        return "answer to " + point + " " + std::to_string (milliseconds) + " ms late";
        case leave:       return "leaving after the answer to " + point;
        case duplicate:   return "answer to " + point + " sent twice";
        case garbage:     return "garbage in answer to " + point;
        case flood:       return std::to_string (count) + " stale and garbage reports before the answer to " + point;
        case unsolicited: return "a control report after the answer to " + point;
        case stall:       return "no output report read from " + point + " on";
    }
    return point;
}

bool ControllerFault::actsOnReport() const
{
    // True for late, leave, duplicate, flood and unsolicited; false for silent, answerCode,
    // garbage and stall.
    return kind != silent && kind != answerCode && kind != garbage && kind != stall;
}
