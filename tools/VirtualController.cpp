/*
 * Plays the part of a controller that receives an update as HID output reports, with faults that
 * can be injected at chosen points. handle is the entry for every report. It counts the report and
 * finds the first configured fault whose point the report reaches. It then checks size, section
 * number and reserved bytes, and otherwise passes the report through act to onHeader,
 * onSectionStart, onSectionData or onStatusQuery. Those handlers share the session state: the
 * sections the header announced, the open section and its bytes, per-section results, and the
 * problems list that soundSoFar, complete and summary read afterwards. The order expected is one
 * header, then for each section its start and data reports, then status queries until one answers
 * finished.
 */
#include "tools/VirtualController.h"

#include "update/UpdatePackage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using reportProtocol::OutputReport;

namespace
{
    // Four hex digits of the low 16 bits: 0x1A2B3 gives "0xA2B3", six characters plus the
    // terminator within the buffer of 8.
    std::string hex4 (unsigned value)
    {
        char text[8];
        std::snprintf (text, sizeof (text), "0x%04X", value & 0xFFFF);
        return text;
    }

    std::string hex2 (unsigned value)
    {
        char text[8];
        std::snprintf (text, sizeof (text), "0x%02X", value & 0xFF);
        return text;
    }

    std::string byteCount (uint64_t count)
    {
        return std::to_string (count) + (count == 1 ? " byte" : " bytes");
    }

    // A whole decimal number from 1 to 1,000,000; 0 when malformed.
    int parseCount (const std::string& text)
    {
        // At most 7 digits keeps atoi within int; values from 1000001 to 9999999 give 0 like
        // malformed text.
        if (text.empty() || text.size() > 7 || ! std::all_of (text.begin(), text.end(), ::isdigit))
            return 0;
        const int value = std::atoi (text.c_str());
        return value <= 1000000 ? value : 0;
    }
}

// Accepts header, status (the first query), status:N, section:K with K from 1 to the section
// count, or data:N. Anything else, including a count of 0, leaves kind none.
FaultPoint FaultPoint::parse (const std::string& text)
{
    FaultPoint point;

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
        if (point.number >= 1 && point.number <= packageLayout::sectionCount)
            point.kind = sectionStart;
    }
    else if (text.rfind ("data:", 0) == 0)
    {
        point.number = parseCount (text.substr (5));
        if (point.number >= 1)
            point.kind = dataReport;
    }

    // A section number beyond the count would otherwise remain in number while kind is none.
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

// Splits KIND[=VALUE]@POINT at the first '@', and KIND at its first '='. The point is checked
// before the kind, so a text with both wrong reports the point.
bool ControllerFault::parse (const std::string& text, ControllerFault& fault, std::string& error)
{
    const auto at = text.find ('@');
    const auto kind = text.substr (0, std::min (at, text.size()));
    const auto name = kind.substr (0, std::min (kind.find ('='), kind.size()));
    const auto hasValue = kind.find ('=') != std::string::npos;
    // For "answer=0x81@header": kind is "answer=0x81", name is "answer" and value is "0x81".
    const auto value = hasValue ? kind.substr (name.size() + 1) : std::string();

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
    // Kinds without a value; "wrong" is answerCode with the code reportProtocol::rejected.
    static const Plain plain[] = { { "silent", silent }, { "wrong", answerCode }, { "leave", leave },
                                   { "duplicate", duplicate }, { "garbage", garbage },
                                   { "unsolicited", unsolicited }, { "stall", stall } };

    for (const auto& p : plain)
    {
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
        // Base 0 reads decimal, 0x hex and leading-0 octal, so "129", "0x81" and "0201" are the
        // same byte.
        const auto code = std::strtol (value.c_str(), &end, 0);

        // strtol leaves end at the start of an empty value, so emptiness is checked separately;
        // trailing characters such as "12ms" stop end short of '\0'.
        if (! value.empty() && *end == '\0' && code >= 0 && code <= 255)
        {
            fault.kind = answerCode;
            fault.code = (uint8_t) code;
            return true;
        }

        error = "answer '" + value + "' is not a byte 0 to 0xFF";
        return false;
    }

    if (name == "late" && hasValue)
    {
        fault.kind = late;
        // parseCount gives 0 for malformed text, which falls outside 1 to 600000 and so fails.
        fault.milliseconds = parseCount (value);

        if (fault.milliseconds >= 1 && fault.milliseconds <= 600000)
            return true;

        error = "late '" + value + "' is not 1 to 600000 ms";
        return false;
    }

    if (name == "flood" && hasValue)
    {
        fault.kind = flood;
        fault.count = parseCount (value);

        if (fault.count >= 1 && fault.count <= 100000)
            return true;

        error = "flood '" + value + "' is not 1 to 100000 reports";
        return false;
    }

    error = "'" + kind + "' is not silent, wrong, answer=0xNN, late=MS, leave, duplicate, garbage, flood=N, unsolicited or stall";
    return false;
}

std::string ControllerFault::describe() const
{
    const auto point = at.describe();

    switch (kind)
    {
        case silent:      return "no answer to " + point;
        case answerCode:  return "answer " + hex2 (code) + " to " + point;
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

// The generator is seeded from the options, so the same seed gives the same garbage reports. An
// empty say becomes a do-nothing function, so later calls need no check.
VirtualController::VirtualController (const VirtualControllerOptions& o, Say s)
    : options (o), say (std::move (s)), random (o.garbageSeed)
{
    if (! say)
        say = [] (const std::string&) {};
}

VirtualController::Answer VirtualController::reply (uint8_t code, uint8_t value)
{
    Answer answer;
    answer.send = true;
    answer.code = code;
    answer.value = value;
    return answer;
}

OutputReport VirtualController::answerReport (const Answer& answer)
{
    OutputReport report {};
    report[reportProtocol::answerCodeOffset] = answer.code;
    report[reportProtocol::answerValueOffset] = answer.value;
    return report;
}

// Numbers outside 1 to the section count get one shared empty vector.
const std::vector<uint8_t>& VirtualController::receivedSection (int number) const
{
    static const std::vector<uint8_t> none;
    if (number < 1 || number > packageLayout::sectionCount)
        return none;
    return results[number - 1].data;
}

// Before a header, or when nothing was announced, this gives 100. Otherwise it is received × 100 /
// announced, capped at 100: 300 of 1200 bytes gives 25.
uint8_t VirtualController::percentReceived() const
{
    if (bytesAnnounced == 0)
        return 100;
    return (uint8_t) std::min<uint64_t> (100, bytesReceived * 100 / bytesAnnounced);
}

// handle raises the counters before calling this, so each point fires on one report only: the
// first header, the first start of its section, the N-th data report or the N-th status query.
bool VirtualController::faultAt (const FaultPoint& point, int command, int number) const
{
    switch (point.kind)
    {
        case FaultPoint::header:
            return command == reportProtocol::updateHeader && headersSeen == 1;
        case FaultPoint::sectionStart:
            return command == reportProtocol::sectionStart && number == point.number
                && sectionStartsSeen[number - 1] == 1;
        case FaultPoint::dataReport:
            return command == reportProtocol::sectionData && dataReportsSeen == point.number;
        case FaultPoint::statusQuery:
            return command == reportProtocol::statusQuery && statusQueriesSeen == point.number;
        case FaultPoint::none:
            break;
    }
    return false;
}

std::vector<uint8_t> VirtualController::controlReport()
{
    // Report 0x01 of the controller's normal use: a control and its new position.
    std::vector<uint8_t> report (reportProtocol::reportSize, 0);
    report[0] = 0x01;
    report[1] = 0x21;
    report[2] = 0x40;
    return report;
}

std::vector<uint8_t> VirtualController::garbageReport()
{
    // Any length the bus carries, any bytes, except a first byte that is an answer code of
    // the update: a controller's noise that happened to read as `finished` could not be
    // told from the real answer by anyone.
    std::vector<uint8_t> report ((size_t) std::uniform_int_distribution<int> (1, HID_REPORT_CAPACITY) (random));

    for (auto& byte : report)
        byte = (uint8_t) random();

    // Only the first byte is redrawn, until it falls outside the answer codes from working to
    // sectionEnd.
    while (report[0] >= reportProtocol::working && report[0] <= reportProtocol::sectionEnd)
        report[0] = (uint8_t) random();

    return report;
}

bool VirtualController::reservedBytesAreZero (const OutputReport& report, int command) const
{
    auto zeroFrom = [&report] (size_t first, size_t end)
    {
        return std::all_of (report.begin() + (long) first, report.begin() + (long) end,
                            [] (uint8_t b) { return b == 0; });
    };

    using namespace reportProtocol;

    // Header: byte 1, the low nibble of the byte after the version, and everything after the last
    // section record. Section start: everything from where data would begin. Status query: every
    // byte but the command. Section data and other commands pass.
    switch (command)
    {
        case updateHeader:
            return report[1] == 0 && (report[headerVersionOffset + 1] & 0x0F) == 0
                && zeroFrom (headerRecordsOffset + packageLayout::sectionCount * sectionRecordSize, reportSize);
        case sectionStart:
            return zeroFrom (dataOffsetInReport, reportSize);
        case statusQuery:
            return zeroFrom (1, reportSize);
        default:
            return true;
    }
}

VirtualController::Answer VirtualController::handle (const uint8_t* report, size_t size)
{
    // handled counts every report, even rejected or faulted ones; with leaveAfterReports 5, the
    // fifth report makes the controller leave.
    ++handled;
    Answer answer;

    // Pulled out as the report comes in: it is neither acted on nor answered.
    if (options.leaveAfterReports > 0 && handled == options.leaveAfterReports)
    {
        answer.leave = true;
        return answer;
    }

    // A null or wrong-sized report is rejected before any fault is looked up; only handled has
    // moved.
    if (report == nullptr || size != reportProtocol::reportSize)
    {
        answer = reject ("a report of " + std::to_string (size) + " bytes, not 64");
    }
    else
    {
        OutputReport bytes;
        std::copy (report, report + reportProtocol::reportSize, bytes.begin());
        const int command = bytes[0];
        const int number = bytes[reportProtocol::sectionNumberOffset];
        const bool numbered = command == reportProtocol::sectionStart || command == reportProtocol::sectionData;
        const bool validNumber = number >= 1 && number <= packageLayout::sectionCount;

        // A section start with a number out of range is counted nowhere, so it cannot reach a
        // section point.
        switch (command)
        {
            case reportProtocol::updateHeader: ++headersSeen; break;
            case reportProtocol::sectionData:  ++dataReportsSeen; break;
            case reportProtocol::statusQuery:  ++statusQueriesSeen; break;
            case reportProtocol::sectionStart: if (validNumber) ++sectionStartsSeen[number - 1]; break;
            default: break;
        }

        const ControllerFault* fault = nullptr;

        // Only the first matching fault in options.faults applies to a report.
        for (const auto& f : options.faults)
            if (fault == nullptr && faultAt (f.at, command, number))
                fault = &f;

        if (fault != nullptr)
            say ("fault: " + fault->describe());

        // A report hit by one of these is taken without being acted on, like a lost report.
        if (fault != nullptr && fault->kind == ControllerFault::silent)
            return answer;

        if (fault != nullptr && fault->kind == ControllerFault::stall)
        {
            answer.stopReading = true;
            return answer;
        }

        if (fault != nullptr && fault->kind == ControllerFault::answerCode)
        {
            // The injected code replaces the whole handling: the report never reaches act, so no
            // session state changes.
            answer = reply (fault->code, 0);
        }
        else if (fault != nullptr && fault->kind == ControllerFault::garbage)
        {
            // One random report goes out and no answer: send stays false, so lastAnswer keeps the
            // previous answer.
            answer.after.push_back (garbageReport());
            return answer;
        }
        else if (numbered && ! validNumber)
        {
            // Only start and data reports carry a section number; other commands skip this check.
            answer = reject ("section number " + std::to_string (number) + " out of range");
        }
        else if (! reservedBytesAreZero (bytes, command))
        {
            // Reached only with a valid number or an unnumbered command, since the check above
            // comes first.
            answer = reject ("report " + hex2 ((unsigned) command) + " with reserved bytes not zero");
        }
        else
        {
            answer = act (command, number, bytes);
        }

        // The remaining kinds change how the answer goes out, not what it says.
        if (fault != nullptr && answer.send)
        {
            const auto copy = answerReport (answer);
            const std::vector<uint8_t> sent (copy.begin(), copy.end());

            // A stale copy never repeats `finished`: that would be the controller's word for
            // an update it may not have.
            const bool staleUsable = ! lastAnswer.empty() && lastAnswer[0] != reportProtocol::finished;

            switch (fault->kind)
            {
                case ControllerFault::late:
                    answer.delayMs = fault->milliseconds;
                    break;
                case ControllerFault::leave:
                    answer.leave = true;
                    break;
                case ControllerFault::duplicate:
                    answer.after.push_back (sent);
                    break;
                case ControllerFault::unsolicited:
                    answer.after.push_back (controlReport());
                    break;
                case ControllerFault::flood:
                    // A flood of 5 sends, before the answer: stale, zeros, garbage, stale, zeros;
                    // "stale" is the last answer, or a control report when there is none to use.
                    for (int i = 0; i < fault->count; ++i)
                    {
                        switch (i % 3)
                        {
                            case 0:  answer.before.push_back (staleUsable ? lastAnswer : controlReport()); break;
                            case 1:  answer.before.push_back (std::vector<uint8_t> (reportProtocol::reportSize, 0)); break;
                            default: answer.before.push_back (garbageReport()); break;
                        }
                    }
                    break;
                case ControllerFault::silent:
                case ControllerFault::answerCode:
                case ControllerFault::garbage:
                case ControllerFault::stall:
                    break;
            }
        }
    }

    // lastAnswer is the answer as built, before any delay or extra reports; silent, stall and
    // garbage leave it unchanged.
    if (answer.send)
    {
        const auto sent = answerReport (answer);
        lastAnswer.assign (sent.begin(), sent.end());
    }

    return answer;
}

VirtualController::Answer VirtualController::act (int command, int number, const OutputReport& bytes)
{
    switch (command)
    {
        case reportProtocol::updateHeader: return onHeader (bytes);
        case reportProtocol::sectionStart: return onSectionStart (number);
        // Section data hands act's handler the bytes from dataOffsetInReport onward.
        case reportProtocol::sectionData:  return onSectionData (number, bytes.data() + reportProtocol::dataOffsetInReport);
        case reportProtocol::statusQuery:  return onStatusQuery();
        default:                           return reject ("unknown command " + hex4 ((unsigned) command));
    }
}

// Every rejection is kept as a problem, and any problem makes soundSoFar fail from then on.
VirtualController::Answer VirtualController::reject (const std::string& problem)
{
    problems.push_back (problem);
    say ("error: " + problem);
    return reply (reportProtocol::rejected, 0);
}

VirtualController::Answer VirtualController::onHeader (const OutputReport& report)
{
    // The updater sends one header per run; a second would restart nothing here.
    if (headerSeen)
        return reject ("a second header");

    headerSeen = true;
    version = reportProtocol::readHeaderVersion (report);
    int enabled = 0;

    for (size_t k = 0; k < (size_t) packageLayout::sectionCount; ++k)
    {
        announced[k] = reportProtocol::readHeaderSection (report, k);

        // A record naming another section is kept as a problem, but its contents are still read as
        // section k + 1.
        if (reportProtocol::readHeaderRecordNumber (report, k) != (int) k + 1)
            problems.push_back ("header record " + std::to_string (k + 1) + " names section "
                                + std::to_string (reportProtocol::readHeaderRecordNumber (report, k)));

        if (announced[k].enabled)
        {
            ++enabled;
            // Only enabled sections count toward bytesAnnounced, the base of percentReceived.
            bytesAnnounced += announced[k].length;
        }
    }

    say ("header: version " + versionText (version) + ", " + std::to_string (enabled)
         + " of 8 sections, " + byteCount (bytesAnnounced) + " announced");

    // The payload size counts every section, sent or not, and whatever follows them: it can
    // be no smaller than the lengths together, and a package that is nothing cannot be.
    const auto payloadSize = reportProtocol::readHeaderPayloadSize (report);
    uint64_t allLengths = 0;

    for (const auto& section : announced)
        allLengths += section.length;

    if (payloadSize == 0 || payloadSize < allLengths)
        problems.push_back ("payload size " + byteCount (payloadSize) + " in the header, but the sections hold "
                            + byteCount (allLengths));

    // Says every problem so far; for this first header that includes rejections already said when
    // they happened.
    for (const auto& problem : problems)
        say ("error: " + problem);

    // The header is accepted even with problems found; they come out at the status query.
    return reply (reportProtocol::headerAccepted, 0);
}

VirtualController::Answer VirtualController::onSectionStart (int number)
{
    if (! headerSeen)
        return reject ("section start before the header");

    // A new start while a section is open keeps a problem, and the open section's bytes are
    // dropped below without a result.
    if (currentSection != 0)
        problems.push_back ("section " + std::to_string (currentSection) + " left unfinished");

    const auto& section = announced[number - 1];

    // A section not announced is still received; finishSection will find that it does not match.
    if (! section.enabled)
        problems.push_back ("section " + std::to_string (number) + " sent but not announced");

    currentSection = number;
    reportsExpected = reportProtocol::dataReportCount (section.length);
    reportsReceived = 0;
    currentData.clear();
    currentData.reserve (section.length);

    say ("section " + std::to_string (number) + ": start, " + byteCount (section.length) + " announced");

    // The percent given is the one before any of this section's data.
    auto answer = reply (reportProtocol::proceed, percentReceived());

    // Announced empty: the section is over with its start.
    if (reportsExpected == 0)
    {
        answer.completedSection = number;
        finishSection();
    }

    return answer;
}

VirtualController::Answer VirtualController::onSectionData (int number, const uint8_t* data)
{
    if (currentSection == 0)
        return reject ("data for section " + std::to_string (number) + " without its start");

    if (number != currentSection)
        return reject ("data for section " + std::to_string (number) + " inside section "
                       + std::to_string (currentSection));

    const auto length = announced[number - 1].length;
    // Only the bytes still missing from the announced length are kept, so with 10 bytes missing,
    // 10 of the report's data bytes are kept and the rest are ignored.
    const auto take = std::min<size_t> (reportProtocol::dataBytesPerReport, length - currentData.size());
    currentData.insert (currentData.end(), data, data + take);
    bytesReceived += take;
    ++reportsReceived;

    if (reportsReceived < reportsExpected)
        return reply (reportProtocol::proceed, percentReceived());

    // Bit number - 1 of sectionEndAlt selects the alternative end code: 0x04 makes section 3 end
    // with sectionEndAlt.
    const bool alternative = (options.sectionEndAlt & (1u << (number - 1))) != 0;
    auto answer = reply (alternative ? reportProtocol::sectionEndAlt : reportProtocol::sectionEnd, percentReceived());
    answer.completedSection = number;
    finishSection();
    return answer;
}

// Needs an open section: currentSection from 1 to the count, set by onSectionStart.
void VirtualController::finishSection()
{
    const int number = currentSection;
    const auto& section = announced[number - 1];
    auto& result = results[number - 1];

    result.received = true;
    result.crc = packageCrc (currentData.data(), currentData.size());
    // A match needs an announced section whose received length and CRC both equal the header's.
    result.matches = section.enabled && currentData.size() == section.length && result.crc == section.crc;
    // The bytes move into the result, and clear leaves currentData empty for the next section.
    result.data = std::move (currentData);
    currentData.clear();
    currentSection = 0;

    std::string line = "section " + std::to_string (number) + ": received "
                     + byteCount (result.data.size()) + ", CRC " + hex4 (result.crc);

    if (result.matches)
        line += ", ok";
    else
        line += ", MISMATCH: announced " + byteCount (section.length) + ", CRC "
              + hex4 (section.crc);

    say (line);
}

// Checks in order: a header, no problems, no open section, each received section matching. The
// reason is the first failure, and only the first problem is named.
bool VirtualController::soundSoFar (std::string* reason) const
{
    auto fail = [reason] (const std::string& text)
    {
        if (reason != nullptr)
            *reason = text;
        return false;
    };

    if (! headerSeen)
        return fail ("no header received");

    if (! problems.empty())
        return fail (problems.front());

    if (currentSection != 0)
        return fail ("section " + std::to_string (currentSection) + " unfinished");

    for (int k = 0; k < packageLayout::sectionCount; ++k)
        if (results[k].received && ! results[k].matches)
            return fail ("section " + std::to_string (k + 1) + " does not match the header");

    return true;
}

VirtualController::Answer VirtualController::onStatusQuery()
{
    std::string reason;

    // Once rejected, every later query is rejected too, and only the first rejection says why.
    if (rejected || ! soundSoFar (&reason))
    {
        if (! rejected)
            say ("status: rejected, " + reason);
        rejected = true;
        return reply (reportProtocol::rejected, 0);
    }

    if (options.workingAnswers == VirtualControllerOptions::endlessWorking)
    {
        // Stuck while writing: the percent stops short of the end, and it never finishes.
        if (workingSent++ == 0)
            say ("status: working 50%, and it will never finish");
        return reply (reportProtocol::working, 50);
    }

    const auto& percents = options.workingPercents;

    // Without percents, workingAnswers queries answer working with evenly spaced percents: with 3,
    // they are 25, 50 and 75, then finished. With percents, each query takes the next one in
    // order.
    if (workingSent < (percents.empty() ? options.workingAnswers : (int) percents.size()))
    {
        ++workingSent;
        const auto percent = percents.empty() ? (uint8_t) (workingSent * 100 / (options.workingAnswers + 1))
                                              : percents[(size_t) workingSent - 1];
        say ("status: working " + std::to_string (percent) + "%");
        return reply (reportProtocol::working, percent);
    }

    // finished stays set; later queries answer finished again unless the session goes unsound.
    finished = true;
    say ("status: finished 100%");
    return reply (reportProtocol::finished, 100);
}

// Needs finished, a sound session, and every announced section received and matching.
bool VirtualController::complete() const
{
    if (! finished || ! soundSoFar (nullptr))
        return false;

    for (int k = 0; k < packageLayout::sectionCount; ++k)
        if (announced[k].enabled && ! (results[k].received && results[k].matches))
            return false;

    return true;
}

// Names the first failure in order: no header, unsound, an announced section missing, status not
// finished. Otherwise it counts announced sections, bytes received and every report handled,
// rejected ones included.
std::string VirtualController::summary() const
{
    if (! headerSeen)
        return "no update received";

    const auto update = "update " + versionText (version);
    std::string reason;

    if (! soundSoFar (&reason))
        return update + " incorrect: " + reason;

    int sections = 0;

    for (int k = 0; k < packageLayout::sectionCount; ++k)
    {
        if (announced[k].enabled && ! results[k].received)
            return update + " incomplete: section " + std::to_string (k + 1) + " not received";
        sections += announced[k].enabled ? 1 : 0;
    }

    if (! finished)
        return update + " incomplete: status not finished";

    return update + " complete and correct: " + std::to_string (sections) + " sections, "
         + byteCount (bytesReceived) + ", " + std::to_string (handled) + " reports";
}
