// The virtual controller's answers, checked report by report without any I/O.

#include "UpdateScript.h"

#include "tools/devsim/VirtualController.h"

#include <gtest/gtest.h>

using namespace updateScript;
using namespace reportProtocol;

namespace
{
    // Sentinel for a report the controller did not answer; it is negative, so it never equals any
    // of the non-negative answer codes these tests compare against.
    constexpr int none = -1;   // no answer

    // Wraps one controller together with everything the tests read back: the last full answer,
    // every logged line, and the percent values carried by data answers and status answers.
    struct Exchange
    {
        // The log callback appends each line the controller writes to lines, so said() can later
        // search the whole log.
        explicit Exchange (VirtualControllerOptions options = {})
            : controller (options, [this] (const std::string& line) { lines.push_back (line); })
        {
        }

        // Sends one report; returns the answer code, or none.
        int send (const OutputReport& report)
        {
            // The full answer is kept in last, because tests also read its value,
            // completedSection, leave and the other fields, not just the code.
            last = controller.handle (report.data(), report.size());
            // When the controller sends nothing, the result is none, so a missing answer shows up
            // as -1 inside the expected code sequences.
            return last.send ? last.code : none;
        }

        // Sends a section's start and, when it is answered with proceed, all its data;
        // returns the answer codes.
        std::vector<int> sendSection (const Fixture& fixture, int number)
        {
            // The start answer always comes first; any answer other than proceed ends the section
            // here, so the result is a single code and no data is sent.
            std::vector<int> codes { send (makeSectionStart (number)) };
            if (codes.back() != proceed)
                return codes;
            // The report count comes from the section length in the parsed package. With 62 data
            // bytes per report, 62 bytes needs 1 report, 63 needs 2, and 0 needs none, which
            // leaves only the start code.
            for (size_t j = 0; j < dataReports (fixture, number); ++j)
            {
                codes.push_back (send (dataReport (fixture, number, j)));
                // This fills values in step with the data codes, so the percent check can read one
                // entry per data report across all sections.
                values.push_back (last.value);
            }
            return codes;
        }

        // Status queries until an answer other than working (at most 20).
        std::vector<int> pollStatus()
        {
            // The loop sends at least one query and stops at the first code that is not working,
            // including none or rejected.
            std::vector<int> codes;
            do
            {
                codes.push_back (send (makeStatusQuery()));
                statusValues.push_back (last.value);
            }
            while (codes.back() == working && codes.size() < 20);
            return codes;
        }

        // Returns true if any logged line contains text as a substring, so tests can match part of
        // a longer message.
        bool said (const std::string& text) const
        {
            for (const auto& line : lines)
                if (line.find (text) != std::string::npos)
                    return true;
            return false;
        }

        // Declared before last and lines, so it is built first and gets the logging lambda that
        // captures this.
        VirtualController controller;
        // The answer to the most recent send, whether or not it was sent to the host.
        VirtualController::Answer last;
        std::vector<std::string> lines;
        std::vector<int> values;         // of the data answers
        std::vector<int> statusValues;   // of the status answers
    };
}

// Sections of 62, 63, 0, 500 and 1000 bytes with section 4 disabled. The announced total is
// 62+63+0+1000 = 1125 bytes. The report count is 1 header, 2 and 3 for sections 1 and 2, 1 for the
// empty section 3, 1+17 for section 5 (1000/62 rounded up), and 4 status queries, giving 29.
TEST (VirtualController, AnswersACompleteUpdateAsTheControllerDoes)
{
    // 62 bytes: one report; 63: two; 0: only the start; section 4 is carried but not sent.
    const auto fixture = makeFixture ({ 62, 63, 0, 500, 1000 }, { 4 });
    Exchange exchange;

    // The header is answered with its own code, headerAccepted, not with proceed.
    EXPECT_EQ (exchange.send (makeUpdateHeader (fixture.package)), headerAccepted);
    EXPECT_EQ (exchange.sendSection (fixture, 1), (std::vector<int> { proceed, sectionEnd }));
    // completedSection names the section that the last answer closed.
    EXPECT_EQ (exchange.last.completedSection, 1);
    EXPECT_EQ (exchange.sendSection (fixture, 2), (std::vector<int> { proceed, proceed, sectionEnd }));
    EXPECT_EQ (exchange.sendSection (fixture, 3), (std::vector<int> { proceed }));
    EXPECT_EQ (exchange.last.completedSection, 3) << "an empty section ends with its start";
    EXPECT_EQ (exchange.sendSection (fixture, 5).back(), sectionEnd);
    // With default options the controller answers working three times before finished.
    EXPECT_EQ (exchange.pollStatus(), (std::vector<int> { working, working, working, finished }));
    EXPECT_EQ (exchange.last.value, 100);

    EXPECT_TRUE (exchange.controller.complete());
    EXPECT_TRUE (exchange.controller.finishedAnswered());
    // Version 123 is stored as a number and appears as 1.23 in the log and in the summary.
    EXPECT_EQ (exchange.controller.announcedVersion(), 123);
    for (const int number : { 1, 2, 3, 5 })
        EXPECT_EQ (exchange.controller.receivedSection (number), sectionBytes (fixture, number)) << number;
    // A disabled section is described in the header but never sent, so nothing is received for it.
    EXPECT_TRUE (exchange.controller.receivedSection (4).empty());

    // The header always carries eight section records; "4 of 8" counts the enabled ones.
    EXPECT_TRUE (exchange.said ("header: version 1.23, 4 of 8 sections, 1125 bytes announced"));
    EXPECT_TRUE (exchange.said ("section 2: received 63 bytes"));
    EXPECT_EQ (exchange.controller.summary(), "update 1.23 complete and correct: 4 sections, 1125 bytes, 29 reports");
}

// Section 1 (124 bytes) takes 2 reports and section 2 (200 bytes) takes 4. After each report the
// percent is the cumulative bytes over 324, rounded down: 248/324 is 76.5 and gives 76; 310/324 is
// 95.7 and gives 95.
TEST (VirtualController, ReportsThePercentOfAllAnnouncedDataReceived)
{
    const auto fixture = makeFixture ({ 124, 200 });   // 324 bytes announced
    Exchange exchange;
    exchange.send (makeUpdateHeader (fixture.package));
    exchange.sendSection (fixture, 1);
    exchange.sendSection (fixture, 2);

    // 62, 124 | 186, 248, 310, 324 bytes of 324.
    EXPECT_EQ (exchange.values, (std::vector<int> { 19, 38, 57, 76, 95, 100 }));
}

// Evenly spaced percents, or the ones given, which then also say how many `working` come.
TEST (VirtualController, StatusIsWorkingAsOftenAsAskedThenFinished)
{
    // A single 10-byte section, so the data part is one report and the status polling decides each
    // case.
    const auto fixture = makeFixture ({ 10 });

    struct Case { int workingAnswers; std::vector<uint8_t> workingPercents; std::vector<int> percents; };
    // When no percents are given, n working answers carry 100*k/(n+1); for example n=4 gives 20,
    // 40, 60, 80. When percents are given, their count sets the number of working answers and
    // workingAnswers is ignored, so {40, 80} with 3 still gives two working answers.
    for (const auto& c : { Case { 0, {}, { 100 } }, Case { 1, {}, { 50, 100 } }, Case { 4, {}, { 20, 40, 60, 80, 100 } },
                           Case { 3, { 40, 80 }, { 40, 80, 100 } }, Case { 0, { 70 }, { 70, 100 } } })
    {
        // Both traces together identify the case, because the first two cases differ only in
        // workingAnswers.
        SCOPED_TRACE (c.workingAnswers);
        SCOPED_TRACE (c.workingPercents.size());
        VirtualControllerOptions options;
        options.workingAnswers = c.workingAnswers;
        options.workingPercents = c.workingPercents;
        Exchange exchange (options);
        exchange.send (makeUpdateHeader (fixture.package));
        exchange.sendSection (fixture, 1);

        // Each case uses a fresh Exchange, so statusValues holds only this case's percents, the
        // last of which comes with finished.
        exchange.pollStatus();
        EXPECT_EQ (exchange.statusValues, c.percents);
        EXPECT_EQ (exchange.last.code, finished);
    }
}

// Both sections are 100 bytes, so each takes two data reports.
TEST (VirtualController, RejectsTheStatusWhenASectionDoesNotMatchTheHeader)
{
    const auto fixture = makeFixture ({ 100, 100 });
    Exchange exchange;
    exchange.send (makeUpdateHeader (fixture.package));
    exchange.sendSection (fixture, 1);

    // Section 2 with one byte changed on the way.
    exchange.send (makeSectionStart (2));
    auto corrupted = dataReport (fixture, 2, 0);
    // This flips one bit five bytes into the data area of section 2's first report.
    corrupted[reportProtocol::dataOffsetInReport + 5] ^= 0x01;
    // Data reports are answered normally even when their content is wrong; the mismatch only shows
    // up in the status answer.
    EXPECT_EQ (exchange.send (corrupted), proceed);
    EXPECT_EQ (exchange.send (dataReport (fixture, 2, 1)), sectionEnd);

    // The section's received bytes disagree with what the header announced, so the status is
    // rejected at once, with no working answers first.
    EXPECT_EQ (exchange.pollStatus(), (std::vector<int> { rejected }));
    EXPECT_TRUE (exchange.controller.statusRejected());
    EXPECT_FALSE (exchange.controller.complete());
    EXPECT_TRUE (exchange.said ("section 2: received 100 bytes"));
    EXPECT_TRUE (exchange.said ("MISMATCH"));
    EXPECT_EQ (exchange.controller.summary(), "update 1.23 incorrect: section 2 does not match the header");
}

// A 200-byte section needs four data reports; only the first is sent before the status query.
TEST (VirtualController, RejectsTheStatusAfterAnUnfinishedSection)
{
    const auto fixture = makeFixture ({ 200 });
    Exchange exchange;
    exchange.send (makeUpdateHeader (fixture.package));
    exchange.send (makeSectionStart (1));
    exchange.send (dataReport (fixture, 1, 0));

    EXPECT_EQ (exchange.pollStatus(), (std::vector<int> { rejected }));
    EXPECT_EQ (exchange.controller.summary(), "update 1.23 incorrect: section 1 unfinished");
}

TEST (VirtualController, RejectsReportsThatBreakTheExchange)
{
    const auto fixture = makeFixture ({ 100, 100 });
    // A zeroed report whose first byte, 0xF5, is not one of the command bytes the controller
    // knows.
    OutputReport unknown {};
    unknown[0] = 0xF5;
    // Section numbers run from 1 to 8, so 9 is refused even though the report is otherwise well
    // formed.
    OutputReport badNumber = makeSectionStart (9);

    struct Case
    {
        const char* what;
        bool headerFirst;
        std::vector<OutputReport> before;
        OutputReport report;
        // This is the length passed to handle, separate from the 64-byte buffer, so the
        // short-report case can claim 63 bytes.
        size_t size;
        const char* problem;
    };

    // Each case builds the exchange state it needs (whether a header comes first, plus the reports
    // in before) and then sends one report that breaks the expected order or form.
    const Case cases[] = {
        { "start before the header",  false, {}, makeSectionStart (1), 64, "section start before the header" },
        { "data without a start",     true,  {}, dataReport (fixture, 1, 0), 64, "data for section 1 without its start" },
        { "data of another section",  true,  { makeSectionStart (1) }, dataReport (fixture, 2, 0), 64, "data for section 2 inside section 1" },
        { "section number 9",         true,  {}, badNumber, 64, "section number 9 out of range" },
        { "unknown command",          true,  {}, unknown, 64, "unknown command 0x00F5" },
        { "a short report",           true,  {}, makeStatusQuery(), 63, "a report of 63 bytes, not 64" },
        { "a second header",          true,  {}, makeUpdateHeader (fixture.package), 64, "a second header" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Exchange exchange;
        if (c.headerFirst)
            exchange.send (makeUpdateHeader (fixture.package));
        for (const auto& report : c.before)
            exchange.send (report);

        // This calls handle directly rather than through send, so that c.size, and not the
        // buffer's length, reaches the controller.
        const auto answer = exchange.controller.handle (c.report.data(), c.size);
        EXPECT_TRUE (answer.send);
        EXPECT_EQ (answer.code, rejected);
        EXPECT_TRUE (exchange.said ("error: " + std::string (c.problem)));
        // After any such break the exchange cannot finish: the first status query is already
        // rejected.
        EXPECT_EQ (exchange.pollStatus(), (std::vector<int> { rejected }));
    }
}

TEST (VirtualController, StatusBeforeAnyHeaderIsRejected)
{
    Exchange exchange;
    EXPECT_EQ (exchange.pollStatus(), (std::vector<int> { rejected }));
    EXPECT_EQ (exchange.controller.summary(), "no update received");
}

// The 10-byte sections each take a single data report.
TEST (VirtualController, ChecksThatEachHeaderRecordNamesItsOwnSection)
{
    const auto fixture = makeFixture ({ 10, 10 });
    auto header = makeUpdateHeader (fixture.package);
    // The first byte of the second header record holds the enabled bit ORed with the section
    // number; writing 5 makes record 2 claim section 5.
    header[headerRecordsOffset + sectionRecordSize] = (uint8_t) (recordEnabledBit | 5);   // record 2 says 5

    Exchange exchange;
    // The header is still accepted; the record that names the wrong section only makes the later
    // status rejected.
    EXPECT_EQ (exchange.send (header), headerAccepted);
    exchange.sendSection (fixture, 1);
    exchange.sendSection (fixture, 2);
    EXPECT_EQ (exchange.pollStatus(), (std::vector<int> { rejected }));
    EXPECT_TRUE (exchange.said ("header record 2 names section 5"));
}

namespace
{
    // One fault injected at one point, and the whole sequence of answers a host then hears.
    struct FaultCase
    {
        const char* what;
        const char* point;
        // A silent fault sends no answer; otherwise the fault sends rejected in place of the
        // proper code.
        bool silent;                 // else a wrong answer
        // Flattened in the order the host gets them. A section whose start was not answered with
        // proceed adds only that one code.
        std::vector<int> answers;    // to header, the three sections' reports, the status polling
        bool complete;
    };
}

// Data reports are numbered across the whole update: section 1 holds data 1, section 2 holds data
// 2 and 3, and section 3 holds data 4, so data:3 is the last report of section 2.
TEST (VirtualController, InjectsEachFaultAtItsPoint)
{
    // Three sections of 62, 124 and 62 bytes: data reports 1 | 2, 3 | 4.
    const auto fixture = makeFixture ({ 62, 124, 62 });
    // One-letter aliases keep the expected sequences in the table aligned in columns.
    const int P = proceed, E = sectionEnd, H = headerAccepted, W = working, F = finished, N = none, R = rejected;

    const FaultCase cases[] = {
        { "no answer to the header",  "header",    true,  { N }, false },
        { "wrong header answer",      "header",    false, { R }, false },
        { "no answer at section 2",   "section:2", true,  { H,  P, E,  N,        P, E,  W, F }, false },
        { "wrong answer at section 2","section:2", false, { H,  P, E,  R,        P, E,  W, F }, false },
        { "no answer at data 3",      "data:3",    true,  { H,  P, E,  P, P, N,  P, E,  R }, false },
        { "wrong answer at data 3",   "data:3",    false, { H,  P, E,  P, P, R,  P, E,  R }, false },
        { "no answer to the status",  "status",    true,  { H,  P, E,  P, P, E,  P, E,  N, W, F }, true },
        { "wrong status answer",      "status",    false, { H,  P, E,  P, P, E,  P, E,  R }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VirtualControllerOptions options;
        options.workingAnswers = 1;
        ControllerFault fault;
        std::string error;
        // The fault text is built as kind@point, for example "silent@section:2", from the same
        // syntax the parser accepts.
        ASSERT_TRUE (ControllerFault::parse (std::string (c.silent ? "silent@" : "wrong@") + c.point, fault, error)) << error;
        options.faults.push_back (fault);
        Exchange exchange (options);

        // A host that goes on whatever it hears, except that it leaves out a section whose
        // start is not answered with proceed, as the updater does.
        std::vector<int> answers { exchange.send (makeUpdateHeader (fixture.package)) };
        // The host behaves like the updater: after an unanswered or refused start it records only
        // that code and moves on to the next section.
        for (const int number : { 1, 2, 3 })
        {
            const auto codes = exchange.sendSection (fixture, number);
            if (codes.front() != proceed)
            {
                answers.push_back (codes.front());
                continue;
            }
            answers.insert (answers.end(), codes.begin(), codes.end());
        }

        // Unlike pollStatus, this loop keeps querying after none, stopping only on finished or
        // rejected, so the silent-status case can show N, W, F.
        for (int query = 0; query < 5; ++query)
        {
            answers.push_back (exchange.send (makeStatusQuery()));
            if (answers.back() == finished || answers.back() == rejected)
                break;
        }

        // A header that is not acted on leaves the controller without one; the updater
        // ends at once there, so only the first answer matters.
        if (std::string (c.point) == "header")
        {
            // The wrong-header fault answers rejected, which the log writes as 0xFD.
            EXPECT_EQ (answers.front(), c.answers.front());
            EXPECT_TRUE (exchange.said (c.silent ? "fault: no answer to the header" : "fault: answer 0xFD to the header"));
            // Whether silent or wrong, a faulted header is not taken in, so every later report
            // meets a controller without a header.
            EXPECT_FALSE (exchange.controller.headerReceived());
            EXPECT_FALSE (exchange.controller.complete());
            continue;
        }

        EXPECT_EQ (answers, c.answers);
        EXPECT_EQ (exchange.controller.complete(), c.complete);
        EXPECT_TRUE (exchange.said (c.silent ? "fault: no answer to " : "fault: answer 0xFD to "));
    }
}

// Two 62-byte sections with no working answers, so the status answers finished directly.
TEST (VirtualController, WrongAnswerAtASectionStartLeavesTheSectionOutButCanStillFinish)
{
    const auto fixture = makeFixture ({ 62, 62 });
    VirtualControllerOptions options;
    options.workingAnswers = 0;
    std::string error;
    options.faults.resize (1);
    ASSERT_TRUE (ControllerFault::parse ("wrong@section:1", options.faults[0], error));
    Exchange exchange (options);

    exchange.send (makeUpdateHeader (fixture.package));
    // The wrong start answer is rejected, and the host then leaves section 1 out.
    EXPECT_EQ (exchange.send (makeSectionStart (1)), rejected);
    exchange.sendSection (fixture, 2);
    // The status is finished rather than rejected, because leaving a section out does not break
    // the exchange; only the summary shows that section 1 is missing.
    EXPECT_EQ (exchange.pollStatus(), (std::vector<int> { finished }));
    EXPECT_FALSE (exchange.controller.complete());
    EXPECT_EQ (exchange.controller.summary(), "update 1.23 incomplete: section 1 not received");
}

TEST (VirtualController, LeavesWhenTheGivenReportComesWithoutAnsweringIt)
{
    const auto fixture = makeFixture ({ 620 });
    VirtualControllerOptions options;
    // The fourth report handled is the one the controller leaves on: here that is header, section
    // start, data 0, data 1.
    options.leaveAfterReports = 4;
    Exchange exchange (options);

    exchange.send (makeUpdateHeader (fixture.package));
    exchange.send (makeSectionStart (1));
    // The third report is still answered normally.
    EXPECT_EQ (exchange.send (dataReport (fixture, 1, 0)), proceed);
    EXPECT_FALSE (exchange.last.leave);
    // The fourth report gets no answer and sets leave instead. It still counts as handled, as the
    // count of 4 shows.
    EXPECT_EQ (exchange.send (dataReport (fixture, 1, 1)), none);
    EXPECT_TRUE (exchange.last.leave);
    EXPECT_EQ (exchange.controller.reportsHandled(), 4);
    EXPECT_FALSE (exchange.controller.complete());
}

// Section numbers are accepted from 1 to 8; data numbers must be positive, and 250000 passes while
// 99999999 is refused. Trailing characters, empty text and wrong capitalisation give none. A bare
// "status" means status:1, and status:0 is refused.
TEST (VirtualController, ParsesFaultPoints)
{
    struct Case { const char* text; FaultPoint::Kind kind; int number; };
    const Case cases[] = {
        { "header", FaultPoint::header, 0 },
        { "section:1", FaultPoint::sectionStart, 1 }, { "section:8", FaultPoint::sectionStart, 8 },
        { "data:1", FaultPoint::dataReport, 1 },    { "data:250000", FaultPoint::dataReport, 250000 },
        { "section:0", FaultPoint::none, 0 },       { "section:9", FaultPoint::none, 0 },
        { "section:", FaultPoint::none, 0 },        { "data:0", FaultPoint::none, 0 },
        { "data:-1", FaultPoint::none, 0 },         { "data:1x", FaultPoint::none, 0 },
        { "data:99999999", FaultPoint::none, 0 },   { "", FaultPoint::none, 0 },
        { "Header", FaultPoint::none, 0 },          { "status:1", FaultPoint::statusQuery, 1 },
        { "status", FaultPoint::statusQuery, 1 },   { "status:3", FaultPoint::statusQuery, 3 },
        { "status:0", FaultPoint::none, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto point = FaultPoint::parse (c.text);
        EXPECT_EQ (point.kind, c.kind);
        // Rejected points report number 0, and so does header, which takes no number.
        EXPECT_EQ (point.number, c.number);
    }
}

// Faults without a value default their code to rejected. answer= takes hex or decimal up to 0xFF.
// late needs a positive millisecond count, and flood needs a count. silent takes no value, and an
// unknown kind or a missing @point fails.
TEST (VirtualController, ParsesFaults)
{
    struct Case { const char* text; ControllerFault::Kind kind; int code; int milliseconds; int count; };
    const Case cases[] = {
        { "silent@header",         ControllerFault::silent,      rejected, 0, 0 },
        { "wrong@data:3",          ControllerFault::answerCode,  rejected, 0, 0 },
        { "answer=0xF9@status",    ControllerFault::answerCode,  0xF9, 0, 0 },
        { "answer=0@section:2",    ControllerFault::answerCode,  0, 0, 0 },
        { "late=1500@data:1",      ControllerFault::late,        0, 1500, 0 },
        { "leave@status:2",        ControllerFault::leave,       rejected, 0, 0 },
        { "duplicate@header",      ControllerFault::duplicate,   rejected, 0, 0 },
        { "garbage@data:9",        ControllerFault::garbage,     rejected, 0, 0 },
        { "flood=1000@data:2",     ControllerFault::flood,       0, 0, 1000 },
        { "unsolicited@section:1", ControllerFault::unsolicited, rejected, 0, 0 },
        { "stall@data:2",          ControllerFault::stall,       rejected, 0, 0 },
    };

    for (const char* malformed : { "answer=0x100@header", "answer@header", "late=0@header", "flood@header",
                                   "silent=1@header", "loud@header", "silent", "silent@nowhere", "" })
    {
        ControllerFault fault;
        std::string error;
        EXPECT_FALSE (ControllerFault::parse (malformed, fault, error)) << malformed;
        // Every failed parse must explain itself in error.
        EXPECT_FALSE (error.empty()) << malformed;
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        ControllerFault fault;
        std::string error;
        ASSERT_TRUE (ControllerFault::parse (c.text, fault, error)) << error;
        EXPECT_EQ (fault.kind, c.kind);
        // Every accepted fault is tied to a valid point.
        EXPECT_NE (fault.at.kind, FaultPoint::none);
        // code is compared only for answerCode, since for the other kinds it is just the rejected
        // default.
        if (c.kind == ControllerFault::answerCode)
            EXPECT_EQ (fault.code, c.code);
        EXPECT_EQ (fault.milliseconds, c.milliseconds);
        EXPECT_EQ (fault.count, c.count);
    }
}

namespace
{
    // The expected shape of one Answer from handle when the fault fires on data report 2.
    struct ShapeCase
    {
        const char* fault;
        // Whether the faulted report's data is kept, which decides if all 186 bytes arrive in the
        // end.
        bool actedOn;             // the controller took the data in (complete in the end)
        bool send;
        int code;
        int delayMs;
        bool leave;
        bool stopReading;         // the front end reads no report after this one
        // How many extra reports are sent before the answer; here only flood adds any.
        size_t before;
        // The first byte of each report sent after the answer: a duplicate repeats proceed, and
        // unsolicited adds a report starting with 0x01.
        std::vector<int> afterFirstBytes;
    };
}

// What each fault makes of the answer to the second data report, as the front end plays it.
TEST (VirtualController, EachFaultShapesTheAnswerAsTheFrontEndPlaysIt)
{
    // 186 bytes is exactly three 62-byte reports, so the fault fires on the middle one and one
    // clean report follows it.
    const auto fixture = makeFixture ({ 186 });   // data reports 1, 2, 3
    const int P = proceed;

    const ShapeCase cases[] = {
        { "silent@data:2",       false, false, 0,    0,    false, false, 0,   {} },
        { "answer=0xFB@data:2",  false, true,  0xFB, 0,    false, false, 0,   {} },
        { "late=1500@data:2",    true,  true,  P,    1500, false, false, 0,   {} },
        { "leave@data:2",        true,  true,  P,    0,    true,  false, 0,   {} },
        { "duplicate@data:2",    true,  true,  P,    0,    false, false, 0,   { P } },
        { "flood=30@data:2",     true,  true,  P,    0,    false, false, 30,  {} },
        { "unsolicited@data:2",  true,  true,  P,    0,    false, false, 0,   { 0x01 } },
        { "stall@data:2",        false, false, 0,    0,    false, true,  0,   {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        VirtualControllerOptions options;
        options.workingAnswers = 0;
        options.faults.resize (1);
        std::string error;
        ASSERT_TRUE (ControllerFault::parse (c.fault, options.faults[0], error)) << error;
        Exchange exchange (options);

        exchange.send (makeUpdateHeader (fixture.package));
        exchange.send (makeSectionStart (1));
        exchange.send (dataReport (fixture, 1, 0));
        // handle is called directly so the full Answer can be inspected, including delay, leave,
        // stopReading and the before and after reports.
        const auto answer = exchange.controller.handle (dataReport (fixture, 1, 1).data(), reportSize);

        EXPECT_EQ (answer.send, c.send);
        if (c.send)
            EXPECT_EQ (answer.code, c.code);
        EXPECT_EQ (answer.delayMs, c.delayMs);
        EXPECT_EQ (answer.leave, c.leave);
        EXPECT_EQ (answer.stopReading, c.stopReading);
        EXPECT_EQ (answer.before.size(), c.before);

        std::vector<int> afterFirstBytes;
        for (const auto& report : answer.after)
            afterFirstBytes.push_back (report.at (0));
        EXPECT_EQ (afterFirstBytes, c.afterFirstBytes);

        // A flood is made of stale copies of the last answer, zeroed reports and garbage,
        // none of which reads as an answer the updater could take for `finished`.
        for (const auto& report : answer.before)
        {
            // Each flood report must be between 1 and 256 bytes long.
            ASSERT_FALSE (report.empty());
            EXPECT_LE (report.size(), 256u);
            EXPECT_NE (report[0], finished);
        }

        // The run is finished with the third report and a status poll; complete() then shows
        // whether the faulted report's data was kept. Silent, wrong-code and stall faults drop it.
        exchange.send (dataReport (fixture, 1, 2));
        exchange.pollStatus();
        EXPECT_EQ (exchange.controller.complete(), c.actedOn) << exchange.controller.summary();
    }
}

// Across 200 seeds the garbage report replaces the answer, has 1 to 256 bytes, and never starts
// with a byte from working through sectionEnd, the range the updater reads as answer codes.
TEST (VirtualController, GarbageIsAnyLengthAndNeverAnAnswerCode)
{
    const auto fixture = makeFixture ({ 62 });

    for (uint32_t seed = 1; seed <= 200; ++seed)
    {
        VirtualControllerOptions options;
        options.garbageSeed = seed;
        options.faults.resize (1);
        std::string error;
        ASSERT_TRUE (ControllerFault::parse ("garbage@header", options.faults[0], error));
        Exchange exchange (options);

        const auto answer = exchange.controller.handle (makeUpdateHeader (fixture.package).data(), reportSize);
        ASSERT_FALSE (answer.send);
        ASSERT_EQ (answer.after.size(), 1u);
        const auto& garbage = answer.after.front();
        ASSERT_GE (garbage.size(), 1u);
        ASSERT_LE (garbage.size(), 256u);
        EXPECT_FALSE (garbage[0] >= working && garbage[0] <= sectionEnd) << "seed " << seed;
        // The faulted header is not taken in.
        EXPECT_FALSE (exchange.controller.headerReceived());
    }
}

TEST (VirtualController, AnswersSectionEndAltAtTheEndOfTheChosenSections)
{
    const auto fixture = makeFixture ({ 62, 100, 0, 10 });
    VirtualControllerOptions options;
    options.workingAnswers = 0;
    // Bit n-1 selects section n, so 0b1010 selects sections 2 and 4.
    options.sectionEndAlt = 0b1010;   // sections 2 and 4
    Exchange exchange (options);

    exchange.send (makeUpdateHeader (fixture.package));
    EXPECT_EQ (exchange.sendSection (fixture, 1), (std::vector<int> { proceed, sectionEnd }));
    EXPECT_EQ (exchange.sendSection (fixture, 2), (std::vector<int> { proceed, proceed, sectionEndAlt }));
    // The empty section 3 is answered only with proceed at its start, so it gets no end code of
    // either kind.
    EXPECT_EQ (exchange.sendSection (fixture, 3), (std::vector<int> { proceed }));
    EXPECT_EQ (exchange.sendSection (fixture, 4), (std::vector<int> { proceed, sectionEndAlt }));
    EXPECT_EQ (exchange.pollStatus(), (std::vector<int> { finished }));
    EXPECT_TRUE (exchange.controller.complete());
}

TEST (VirtualController, AnEndlessWorkingNeverFinishes)
{
    const auto fixture = makeFixture ({ 62 });
    VirtualControllerOptions options;
    // With endlessWorking the status never moves past working; only pollStatus's cap of 20 ends
    // the loop.
    options.workingAnswers = VirtualControllerOptions::endlessWorking;
    Exchange exchange (options);

    exchange.send (makeUpdateHeader (fixture.package));
    exchange.sendSection (fixture, 1);
    EXPECT_EQ (exchange.pollStatus(), std::vector<int> (20, working));
    EXPECT_FALSE (exchange.controller.finishedAnswered());
    EXPECT_FALSE (exchange.controller.complete());
    EXPECT_EQ (exchange.controller.summary(), "update 1.23 incomplete: status not finished");
}

// Reserved bytes are zero in every report the updater sends, and the header's payload size
// covers all eight sections: anything else breaks the exchange, and it never finishes.
TEST (VirtualController, ChecksReservedBytesAndThePayloadSize)
{
    // Section 2 is disabled and never sent, yet the payload size must still be 124, the sum of
    // both sections.
    const auto fixture = makeFixture ({ 62, 62 }, { 2 });

    struct Case
    {
        const char* what;
        // Picks which of the four reports, all built fresh for each case, gets byte byte set to
        // value.
        int reportIndex;     // 0 header, 1 section start, 2 data, 3 status
        size_t byte;
        uint8_t value;
        // Whether the faulted report itself is still answered normally; payload-size errors
        // surface only at the status.
        bool accepted;
        const char* problem;
    };

    const Case cases[] = {
        { "header byte 1",             0, 1, 0x01, false, "report 0xF0 with reserved bytes not zero" },
        { "version's low nibble",      0, 3, 0x0B, false, "report 0xF0 with reserved bytes not zero" },
        { "header byte 55",            0, 55, 0x80, false, "report 0xF0 with reserved bytes not zero" },
        { "header byte 63",            0, 63, 0x01, false, "report 0xF0 with reserved bytes not zero" },
        { "section start byte 2",      1, 2, 0x01, false, "report 0xF1 with reserved bytes not zero" },
        { "section start byte 63",     1, 63, 0xFF, false, "report 0xF1 with reserved bytes not zero" },
        { "status byte 1",             3, 1, 0x01, false, "report 0xF2 with reserved bytes not zero" },
        { "status byte 63",            3, 63, 0x01, false, "report 0xF2 with reserved bytes not zero" },
        { "payload size of only the section sent", 0, headerPayloadSizeOffset, 62, true,
          "payload size 62 bytes in the header, but the sections hold 124 bytes" },
        { "payload size 0",            0, headerPayloadSizeOffset, 0, true,
          "payload size 0 bytes in the header, but the sections hold 124 bytes" },
        { "data bytes are data",       2, 63, 0x00, true, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<OutputReport> reports { makeUpdateHeader (fixture.package), makeSectionStart (1),
                                            dataReport (fixture, 1, 0), makeStatusQuery() };
        // Only one byte of one report changes per case; the other three reports go out as the
        // updater builds them.
        reports[(size_t) c.reportIndex][c.byte] = c.value;

        VirtualControllerOptions options;
        options.workingAnswers = 0;
        Exchange exchange (options);
        std::vector<int> answers;
        for (const auto& report : reports)
            answers.push_back (exchange.send (report));

        // Byte 63 of a data report is data, not a reserved byte, so the exchange runs through, but
        // section 1 arrives changed and the update is not complete.
        if (c.problem == nullptr)
        {
            EXPECT_FALSE (exchange.controller.complete()) << "section 1 arrives changed";
            continue;
        }

        // A report with reserved bytes that are not zero is refused at once.
        if (! c.accepted)
            EXPECT_EQ (answers[(size_t) c.reportIndex], rejected);
        // In every faulted case the final status query is rejected.
        EXPECT_EQ (answers.back(), rejected);
        EXPECT_TRUE (exchange.said (c.problem)) << exchange.controller.summary();
        EXPECT_FALSE (exchange.controller.complete());
    }
}
