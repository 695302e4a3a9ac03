/*
 * Simulates a controller that takes a firmware update over output reports, and records what
 * arrived so that the run can be judged. handle is the entry for each report: it counts the
 * report, lets faultFor pick at most one configured fault from running per-command counters, then
 * either replaces the action (insteadOfActing) or checks and acts (checkAndAct, act, the on*
 * handlers), and lets shapeByFault add delays, extra reports or leaving. The handlers share the
 * announced sections, the open section's buffer, per-section results and a list of problems, and
 * they expect the header first, then each section's start and data, then status queries. complete
 * and summary read the outcome afterwards.
 */
#include "tools/devsim/VirtualController.h"

#include "update/UpdatePackage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using reportProtocol::OutputReport;

namespace
{
    // Four uppercase hex digits for messages: 0x1a2 gives "0x01A2".
    std::string hex4 (unsigned value)
    {
        char text[8];
        std::snprintf (text, sizeof (text), "0x%04X", value & 0xFFFF);
        return text;
    }

    std::string byteCount (uint64_t count)
    {
        return std::to_string (count) + (count == 1 ? " byte" : " bytes");
    }

    // Commands whose report carries a section number, which must lie in 1..sectionCount before any
    // array is indexed by it.
    bool isNumbered (int command)
    {
        return command == reportProtocol::sectionStart || command == reportProtocol::sectionData;
    }

    bool isSectionNumber (int number)
    {
        return number >= 1 && number <= packageLayout::sectionCount;
    }
}

// A missing `say` becomes a no-op, so every call site can call it unchecked. `random` is seeded
// from garbageSeed and supplies the garbage and flood bytes.
VirtualController::VirtualController (const VirtualControllerOptions& o, Say s)
    : options (o), say (std::move (s)), random (o.garbageSeed)
{
    if (! say)
        say = [] (const std::string&) {};
}

// Only answers built here have `send` set; a default Answer sends nothing.
VirtualController::Answer VirtualController::reply (uint8_t code, uint8_t value)
{
    Answer answer;
    answer.send = true;
    answer.code = code;
    answer.value = value;
    return answer;
}

// Every byte other than the code and the value is zero.
OutputReport VirtualController::answerReport (const Answer& answer)
{
    OutputReport report {};
    report[reportProtocol::answerCodeOffset] = answer.code;
    report[reportProtocol::answerValueOffset] = answer.value;
    return report;
}

// Sections are numbered from 1. An out-of-range number gets a static empty vector, so the returned
// reference is always valid.
const std::vector<uint8_t>& VirtualController::receivedSection (int number) const
{
    static const std::vector<uint8_t> none;
    if (number < 1 || number > packageLayout::sectionCount)
        return none;
    return results[number - 1].data;
}

// The share of announced bytes received, capped at 100; nothing announced counts as 100. Example:
// 300 of 1000 bytes gives 30.
uint8_t VirtualController::percentReceived() const
{
    if (bytesAnnounced == 0)
        return 100;
    return (uint8_t) std::min<uint64_t> (100, bytesReceived * 100 / bytesAnnounced);
}

// Runs after faultFor has counted this report, so the counts include it. header strikes only the
// first header, section:K only the first start of section K, data:N the Nth data report across all
// sections, and status:N the Nth status query.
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

    // Redrawn until the first byte lies outside working..sectionEnd, the range this code treats as
    // the update's answer codes.
    while (report[0] >= reportProtocol::working && report[0] <= reportProtocol::sectionEnd)
        report[0] = (uint8_t) random();

    return report;
}

// Only the header, section start and status query are checked; data reports and unknown commands
// pass. For the header, byte 1, the low nibble of the byte after the version, and everything after
// the last section record must be zero; a section start must be zero from the data offset on, and
// a status query after its command byte.
bool VirtualController::reservedBytesAreZero (const OutputReport& report, int command) const
{
    auto zeroFrom = [&report] (size_t first, size_t end)
    {
        return std::all_of (report.begin() + (long) first, report.begin() + (long) end,
                            [] (uint8_t b) { return b == 0; });
    };

    using namespace reportProtocol;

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

// `handled` counts every report, malformed ones too, and leaveAfterReports is compared with it.
// With leaveAfterReports 5, the fifth report makes the controller leave without acting or
// answering.
VirtualController::Answer VirtualController::handle (const uint8_t* report, size_t size)
{
    ++handled;

    // Pulled out as the report comes in: it is neither acted on nor answered.
    if (options.leaveAfterReports > 0 && handled == options.leaveAfterReports)
    {
        Answer answer;
        answer.leave = true;
        return answer;
    }

    // The size is checked before fault matching, so a report of the wrong size moves no fault
    // counter and triggers no fault.
    if (report == nullptr || size != reportProtocol::reportSize)
        return remember (reject ("a report of " + std::to_string (size) + " bytes, not 64"));

    OutputReport bytes;
    std::copy (report, report + reportProtocol::reportSize, bytes.begin());

    const auto* fault = faultFor (bytes);
    // Faults that do not act on the report replace acting altogether. The others act first, and
    // their shaping is then applied to the real answer.
    auto answer = fault != nullptr && ! fault->actsOnReport() ? insteadOfActing (*fault) : checkAndAct (bytes);

    // Shaping needs an answer to shape, so silent, garbage and stall pass unchanged; an answerCode
    // reply reaches shapeByFault but is left as it is.
    if (fault != nullptr && answer.send)
        shapeByFault (answer, *fault);

    return remember (std::move (answer));
}

// The counters grow for every header, data report and status query before matching, including
// reports that are later rejected. A section start with an out-of-range number is not counted,
// because it would index outside the array. The first matching fault in options.faults wins.
const ControllerFault* VirtualController::faultFor (const OutputReport& bytes)
{
    const int command = bytes[0];
    const int number = bytes[reportProtocol::sectionNumberOffset];

    switch (command)
    {
        case reportProtocol::updateHeader: ++headersSeen; break;
        case reportProtocol::sectionData:  ++dataReportsSeen; break;
        case reportProtocol::statusQuery:  ++statusQueriesSeen; break;
        case reportProtocol::sectionStart: if (isSectionNumber (number)) ++sectionStartsSeen[number - 1]; break;
        default: break;
    }

    for (const auto& fault : options.faults)
    {
        if (faultAt (fault.at, command, number))
        {
            say ("fault: " + fault.describe());
            return &fault;
        }
    }

    return nullptr;
}

// answerCode answers with its code and value 0. stall sets stopReading. garbage sends no answer,
// only one garbage report after it.
VirtualController::Answer VirtualController::insteadOfActing (const ControllerFault& fault)
{
    Answer answer;

    switch (fault.kind)
    {
        case ControllerFault::answerCode:
            return reply (fault.code, 0);
        case ControllerFault::stall:
            answer.stopReading = true;
            break;
        case ControllerFault::garbage:
            answer.after.push_back (garbageReport());
            break;
        default:
            break;   // silent: taken like a lost report
    }

    return answer;
}

// The range check comes first because act and the handlers index `announced` by number - 1.
VirtualController::Answer VirtualController::checkAndAct (const OutputReport& bytes)
{
    const int command = bytes[0];
    const int number = bytes[reportProtocol::sectionNumberOffset];

    if (isNumbered (command) && ! isSectionNumber (number))
        return reject ("section number " + std::to_string (number) + " out of range");

    if (! reservedBytesAreZero (bytes, command))
        return reject ("report " + hexByte ((unsigned) command) + " with reserved bytes not zero");

    return act (command, number, bytes);
}

// leave keeps the answer, so the host receives it before the controller goes. duplicate copies the
// answer report into `after`; flood puts its reports in `before`.
void VirtualController::shapeByFault (Answer& answer, const ControllerFault& fault)
{
    switch (fault.kind)
    {
        case ControllerFault::late:
            answer.delayMs = fault.milliseconds;
            break;
        case ControllerFault::leave:
            answer.leave = true;
            break;
        case ControllerFault::duplicate:
        {
            const auto copy = answerReport (answer);
            answer.after.emplace_back (copy.begin(), copy.end());
            break;
        }
        case ControllerFault::unsolicited:
            answer.after.push_back (controlReport());
            break;
        case ControllerFault::flood:
            answer.before = floodReports (fault.count);
            break;
        case ControllerFault::silent:
        case ControllerFault::answerCode:
        case ControllerFault::garbage:
        case ControllerFault::stall:
            break;
    }
}

// The reports cycle through three kinds: a count of 4 gives a stale copy, a zero report, garbage,
// then a stale copy again. lastAnswer still holds the previous report's answer here, because
// remember runs after shaping. Before any answer, or after `finished`, a control report takes the
// stale copy's place.
std::vector<std::vector<uint8_t>> VirtualController::floodReports (int count)
{
    // A stale copy never repeats `finished`: that would be the controller's word for an
    // update it may not have.
    const bool staleUsable = ! lastAnswer.empty() && lastAnswer[0] != reportProtocol::finished;
    std::vector<std::vector<uint8_t>> reports;

    for (int i = 0; i < count; ++i)
    {
        switch (i % 3)
        {
            case 0:  reports.push_back (staleUsable ? lastAnswer : controlReport()); break;
            case 1:  reports.emplace_back (reportProtocol::reportSize, 0); break;
            default: reports.push_back (garbageReport()); break;
        }
    }

    return reports;
}

// Keeps the full answer report as the source of flood's stale copies. Answers that send nothing
// leave it unchanged.
VirtualController::Answer VirtualController::remember (Answer answer)
{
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
        case reportProtocol::sectionData:  return onSectionData (number, bytes.data() + reportProtocol::dataOffsetInReport);
        case reportProtocol::statusQuery:  return onStatusQuery();
        default:                           return reject ("unknown command " + hex4 ((unsigned) command));
    }
}

// Each rejection is also a problem, so soundSoFar fails from then on and later status queries
// answer rejected.
VirtualController::Answer VirtualController::reject (const std::string& problem)
{
    problems.push_back (problem);
    say ("error: " + problem);
    return reply (reportProtocol::rejected, 0);
}

// The header is accepted even when its records or payload size are wrong: those become problems
// and come back as rejected at the first status query. bytesAnnounced sums only the enabled
// sections and is the base of percentReceived.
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

        if (reportProtocol::readHeaderRecordNumber (report, k) != (int) k + 1)
            problems.push_back ("header record " + std::to_string (k + 1) + " names section "
                                + std::to_string (reportProtocol::readHeaderRecordNumber (report, k)));

        if (announced[k].enabled)
        {
            ++enabled;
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

    // Echoes every problem so far, including those recorded before this header.
    for (const auto& problem : problems)
        say ("error: " + problem);

    return reply (reportProtocol::headerAccepted, 0);
}

// A start while another section is open is recorded as a problem, and the open section's bytes are
// dropped without a result. A section that was not announced still starts with its recorded
// length, so its data is taken and later judged as not matching. An announced length that needs no
// data reports finishes the section at once, with the start's answer.
VirtualController::Answer VirtualController::onSectionStart (int number)
{
    if (! headerSeen)
        return reject ("section start before the header");

    if (currentSection != 0)
        problems.push_back ("section " + std::to_string (currentSection) + " left unfinished");

    const auto& section = announced[number - 1];

    if (! section.enabled)
        problems.push_back ("section " + std::to_string (number) + " sent but not announced");

    currentSection = number;
    reportsExpected = reportProtocol::dataReportCount (section.length);
    reportsReceived = 0;
    currentData.clear();
    currentData.reserve (section.length);

    say ("section " + std::to_string (number) + ": start, " + byteCount (section.length) + " announced");

    auto answer = reply (reportProtocol::proceed, percentReceived());

    // Announced empty: the section is over with its start.
    if (reportsExpected == 0)
    {
        answer.completedSection = number;
        finishSection();
    }

    return answer;
}

// Each data report adds at most the bytes still missing from the announced length, so padding in
// the last report is never stored. After reportsExpected reports, the answer is sectionEnd, or
// sectionEndAlt when bit number - 1 of options.sectionEndAlt is set: 0x04 selects it for section
// 3.
VirtualController::Answer VirtualController::onSectionData (int number, const uint8_t* data)
{
    if (currentSection == 0)
        return reject ("data for section " + std::to_string (number) + " without its start");

    if (number != currentSection)
        return reject ("data for section " + std::to_string (number) + " inside section "
                       + std::to_string (currentSection));

    const auto length = announced[number - 1].length;
    const auto take = std::min<size_t> (reportProtocol::dataBytesPerReport, length - currentData.size());
    currentData.insert (currentData.end(), data, data + take);
    bytesReceived += take;
    ++reportsReceived;

    if (reportsReceived < reportsExpected)
        return reply (reportProtocol::proceed, percentReceived());

    const bool alternative = (options.sectionEndAlt & (1u << (number - 1))) != 0;
    auto answer = reply (alternative ? reportProtocol::sectionEndAlt : reportProtocol::sectionEnd, percentReceived());
    answer.completedSection = number;
    finishSection();
    return answer;
}

// A match needs an announced section, the exact length and the same CRC. Clearing after the move
// leaves currentData empty and usable, and currentSection 0 means that no section is open.
void VirtualController::finishSection()
{
    const int number = currentSection;
    const auto& section = announced[number - 1];
    auto& result = results[number - 1];

    result.received = true;
    result.crc = packageCrc (currentData.data(), currentData.size());
    result.matches = section.enabled && currentData.size() == section.length && result.crc == section.crc;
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

// Checks in a fixed order and gives the first failure: no header, the first problem, an open
// section, then a received section that does not match. Sections not yet received are not checked
// here.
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

// Once rejected, every later query answers rejected, and the reason is said only the first time.
// With workingPercents, those percents are sent in order. Otherwise workingAnswers answers are
// spread evenly below 100: 3 gives 25, 50 and 75, then `finished` 100 on the fourth query and on
// every query after it.
VirtualController::Answer VirtualController::onStatusQuery()
{
    std::string reason;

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

    if (workingSent < (percents.empty() ? options.workingAnswers : (int) percents.size()))
    {
        ++workingSent;
        const auto percent = percents.empty() ? (uint8_t) (workingSent * 100 / (options.workingAnswers + 1))
                                              : percents[(size_t) workingSent - 1];
        say ("status: working " + std::to_string (percent) + "%");
        return reply (reportProtocol::working, percent);
    }

    finished = true;
    say ("status: finished 100%");
    return reply (reportProtocol::finished, 100);
}

// Also needs every announced section received and matching, which soundSoFar alone does not
// require.
bool VirtualController::complete() const
{
    if (! finished || ! soundSoFar (nullptr))
        return false;

    for (int k = 0; k < packageLayout::sectionCount; ++k)
        if (announced[k].enabled && ! (results[k].received && results[k].matches))
            return false;

    return true;
}

// Reports the first failing step in order: no header, an incorrect update, a missing section, a
// status not finished. Otherwise it gives the section count, the data bytes taken and every report
// handled.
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
