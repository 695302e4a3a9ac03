// kvx-devsim as a program, against a scripted host on the real libdevhid: what it says on
// the bus, each fault option, its reboot, its exit status and its lines.

#include "DevsimProcess.h"
#include "UpdateScript.h"

#include "devhid/BusTestSupport.h"
#include "tools/devsim/VirtualController.h"

using namespace busTest;
using namespace reportProtocol;
using namespace updateScript;

namespace
{
    constexpr int nothing = -1;   // no answer came (the next report's answer came first)
    constexpr int left = -2;      // the device left the bus
    // Short names for the answer codes, so that the expected sequences fit on one line.
    constexpr int R = rejected;
    constexpr int H = headerAccepted, P = proceed, E = sectionEnd, W = working, F = finished;

    // A running kvx-devsim process on the BusLibrary bus. Here hid is the device's current HID
    // number and seen is how many log events the helpers have consumed so far; each helper reads
    // events strictly in order.
    class Devsim : public BusLibrary
    {
    protected:
        // Starts kvx-devsim (no answer delay, a time limit, then the given options) and waits
        // for its arrival.
        void launch (std::vector<std::string> options)
        {
            // These are prepended, so the test's own options follow them on the command line.
            options.insert (options.begin(), { "--delay", "0", "--timeout", "30" });
            ASSERT_TRUE (process.start (options));
            // Its ASSERTs return only from awaitArrival and launch, not from the test, so callers
            // in loops check HasFatalFailure themselves.
            awaitArrival();
        }

        void awaitArrival()
        {
            // waitFor may return fewer events than asked for; in that case the device never
            // arrived and the process output explains why.
            const auto events = log.waitFor (seen + 1);
            ASSERT_GT (events.size(), seen) << process.output();
            ASSERT_EQ (events[seen].message, arrival);
            // The number is taken from the arrival event, so after a reboot hid names the device
            // that came back.
            hid = (int32_t) events[seen].hidNumber;
            ++seen;
        }

        bool send (const OutputReport& report)
        {
            // This fails once the device has left, so exchange reports left without waiting for an
            // answer.
            return HID_Write (hid, report.data(), (int32_t) report.size()) != 0;
        }

        // The answer code of the next event from the device, or left.
        int next()
        {
            // Fewer than seen + 1 events means nothing came in time.
            const auto events = log.waitFor (seen + 1);
            if (events.size() <= seen)
                return nothing;

            const auto event = events[seen++];
            if (event.message == removal)
                return left;

            uint8_t buffer[HID_REPORT_CAPACITY];
            int32_t length = sizeof (buffer);
            // This reads the report the event announced; length becomes the number of bytes read.
            HID_Input (hid, buffer, &length);
            // Byte 1 is the value that comes with the code, for example 100 after the last
            // section; it is -1 when the report held only a code.
            lastValue = length > 1 ? buffer[1] : -1;
            return length > 0 ? buffer[0] : nothing;
        }

        int exchange (const OutputReport& report)
        {
            return send (report) ? next() : left;
        }

        // A section's start and data as the updater sends them; the answers in order.
        std::vector<int> section (const Fixture& fixture, int number, int corruptReport = -1)
        {
            // If the start is not answered with P, no data is sent, and the result holds only that
            // code, for example {R}.
            std::vector<int> answers { exchange (makeSectionStart (number)) };
            if (answers.back() != P)
                return answers;
            for (size_t j = 0; j < dataReports (fixture, number); ++j)
            {
                auto report = dataReport (fixture, number, j);
                // corruptReport counts this section's data reports from 0, and -1 leaves all of
                // them intact; flipping the top bit of the first data byte changes the section's
                // content.
                if ((int) j == corruptReport)
                    report[reportProtocol::dataOffsetInReport] ^= 0x80;
                answers.push_back (exchange (report));
            }
            return answers;
        }

        DevsimProcess process;
        int32_t hid = -1;
        size_t seen = 0;
        int lastValue = -1;
    };

    // Concatenates the parts in order, for example {H}, {P, E} gives {H, P, E}.
    std::vector<int> joined (std::initializer_list<std::vector<int>> parts)
    {
        std::vector<int> all;
        for (const auto& part : parts)
            all.insert (all.end(), part.begin(), part.end());
        return all;
    }
}

TEST_F (Devsim, PlaysACompleteUpdateSavesEachSectionAndExitsZero)
{
    // At 62 bytes per data report: section 1 gives P, E; section 2 gives P, P, E; the empty
    // section 3 gives only its start P; and section 4's 1000 bytes need 17 reports, which gives 16
    // P and then E. In all, 62 + 124 + 0 + 1000 = 1186 bytes are announced.
    const auto fixture = makeFixture ({ 62, 124, 0, 1000 });
    juce::TemporaryFile folder;
    const auto saveFolder = folder.getFile().getFullPathName().toStdString();
    launch ({ "--save", saveFolder });

    EXPECT_EQ (HID_GetDeviceType (hid), HID_DEVICE_TYPE_KVX70);
    int32_t versions[2] = {};
    HID_GetFirmwareVersion (HID_DEVICE_TYPE_KVX70, versions, 1);
    // The version X.YZ is carried as an integer, so firmware 1.00 is 100 and 2.45 is 245.
    EXPECT_EQ (versions[0], 100);

    std::vector<int> answers { exchange (makeUpdateHeader (fixture.package)) };
    for (const int number : { 1, 2, 3, 4 })
    {
        const auto codes = section (fixture, number);
        answers.insert (answers.end(), codes.begin(), codes.end());
    }
    EXPECT_EQ (lastValue, 100);

    int status;
    // Collects every W, then the first code that is not W.
    while ((status = exchange (makeStatusQuery())) == W)
        answers.push_back (status);
    answers.push_back (status);
    EXPECT_EQ (lastValue, 100);

    std::vector<int> expected { H, P, E, P, P, E, P, P };
    expected.insert (expected.end(), 16, P);
    expected.insert (expected.end(), { E, W, W, W, F });
    EXPECT_EQ (answers, expected);

    // It stays until the updater goes, then sums up.
    HID_Stop();
    // The process stays on the bus until the updater stops, and only then prints its summary and
    // exits.
    EXPECT_EQ (process.wait(), 0) << process.output();

    for (const int number : { 1, 2, 3, 4 })
    {
        SCOPED_TRACE (number);
        juce::MemoryBlock saved;
        // --save writes each received section to section-N.bin in the given folder, including the
        // empty section 3.
        ASSERT_TRUE (folder.getFile().getChildFile ("section-" + juce::String (number) + ".bin").loadFileAsData (saved));
        const auto* bytes = static_cast<const uint8_t*> (saved.getData());
        EXPECT_EQ (std::vector<uint8_t> (bytes, bytes + saved.getSize()), sectionBytes (fixture, number));
    }

    for (const char* line : { "kvx-devsim: on the bus as device type 13, firmware 1.00",
                              "header: version 1.23, 4 of 8 sections, 1186 bytes announced",
                              "section 2: start, 124 bytes announced",
                              "section 4: received 1000 bytes, CRC 0x",
                              "status: working 25%", "status: finished 100%",
                              "summary: update 1.23 complete and correct: 4 sections, 1186 bytes" })
        EXPECT_TRUE (process.printed (line)) << line << "\n" << process.output();

    folder.getFile().deleteRecursively();
}

TEST_F (Devsim, SaysHelloWithTheGivenTypeAndVersion)
{
    launch ({ "--type", "7", "--version", "2.45", "--name", "bench unit" });
    EXPECT_EQ (HID_GetDeviceType (hid), 7);
    int32_t versions[2] = {};
    EXPECT_EQ (HID_GetFirmwareVersion (7, versions, 1), 1);
    EXPECT_EQ (versions[0], 245);
    // Asked about a type other than its own, the device reports no firmware version.
    EXPECT_EQ (HID_GetFirmwareVersion (HID_DEVICE_TYPE_KVX70, versions, 1), 0);
}

namespace
{
    struct FaultRun
    {
        const char* what;
        std::vector<std::string> options;
        // 0 chooses no section, since sections are numbered from 1.
        int corruptDataOf = 0;          // section whose first data report is changed on the way
        std::vector<int> answers;
        int exitStatus;
        const char* line;
    };
}

TEST_F (Devsim, EachFaultOptionShowsOnTheBusAndInTheExitStatus)
{
    // Sections of 62, 124 and 62 bytes: data reports 1 | 2, 3 | 4.
    const auto fixture = makeFixture ({ 62, 124, 62 });
    // The answer runs of each undisturbed section for this fixture: one data report, then two,
    // then one.
    const std::vector<int> header { H }, one { P, E }, two { P, P, E }, three { P, E };

    // A silent point is followed by the next report, so the code recorded belongs to that report.
    // For example, when section 2's start goes unanswered, section 3's start is next and is
    // answered P, E. When the first status query goes unanswered, the second is answered W, F, and
    // the update still ends with exit status 0.
    const FaultRun runs[] = {
        { "no answer to the header", { "--silent-at", "header" }, 0,
          { R }, 1, "fault: no answer to the header" },
        { "wrong answer to the header", { "--wrong-at", "header" }, 0,
          { R }, 1, "fault: answer 0xFD to the header" },
        { "no answer at a section start", { "--silent-at", "section:2" }, 0,
          joined ({ header, one, { P, E }, { W, F } }), 1, "summary: update 1.23 incomplete: section 2 not received" },
        { "wrong answer at a section start", { "--wrong-at", "section:2" }, 0,
          joined ({ header, one, { R }, three, { W, F } }), 1, "summary: update 1.23 incomplete: section 2 not received" },
        { "no answer at a data report", { "--silent-at", "data:2" }, 0,
          joined ({ header, one, { P, R } }), 1, "fault: no answer to data report 2" },
        { "wrong answer at a data report", { "--wrong-at", "data:2" }, 0,
          joined ({ header, one, { P, R, R } }), 1, "fault: answer 0xFD to data report 2" },
        { "no answer to the status", { "--silent-at", "status" }, 0,
          joined ({ header, one, two, three, { W, F } }), 0, "fault: no answer to the first status query" },
        { "wrong answer to the status", { "--wrong-at", "status" }, 0,
          joined ({ header, one, two, three, { R } }), 1, "fault: answer 0xFD to the first status query" },
        { "corrupted data", {}, 2,
          joined ({ header, one, two, three, { R } }), 1, "status: rejected, section 2 does not match the header" },
        { "leaving at the third report", { "--leave-after", "3" }, 0,
          joined ({ header, { P, left } }), 1, "kvx-devsim: left the bus at report 3" },
    };

    for (const auto& run : runs)
    {
        SCOPED_TRACE (run.what);
        // SetUp and TearDown are called by hand, with the log and seen cleared between them, so
        // that each row starts on a fresh bus.
        TearDown();
        log.clear();
        seen = 0;
        SetUp();

        auto options = run.options;
        // With --working 1, the rows expect one W before F.
        options.insert (options.end(), { "--working", "1" });
        launch (options);
        if (HasFatalFailure())
            return;

        // Empty unless the row is a --silent-at row, so none of the comparisons below match for
        // other rows.
        const auto& silent = run.options.size() == 2 && run.options[0] == "--silent-at" ? run.options[1] : std::string();
        std::vector<int> answers;
        // Returns the code, so that it can be recorded and tested in the same expression.
        auto record = [&answers] (int code) { answers.push_back (code); return code; };

        // The host plays the updater, except that it sends the next report instead of waiting
        // for an answer that is not coming.
        if (silent == "header")
        {
            send (makeUpdateHeader (fixture.package));
            // The header's missing answer is skipped; the status query's R is what gets recorded.
            record (exchange (makeStatusQuery()));
        }
        else if (record (exchange (makeUpdateHeader (fixture.package))) == H)
        {
            bool failed = false;
            for (const int number : { 1, 2, 3 })
            {
                if (failed)
                    break;
                if (silent == "section:" + std::to_string (number))
                {
                    // No answer is awaited or recorded, and the loop goes on to the next section's
                    // start.
                    send (makeSectionStart (number));
                    continue;
                }
                const auto start = record (exchange (makeSectionStart (number)));
                // Only left ends the run here; another code such as R skips this section's data
                // and goes on to the next start, as the wrong-at section:2 row expects.
                failed = start == left;
                if (start != P)
                    continue;

                for (size_t j = 0; j < dataReports (fixture, number) && ! failed; ++j)
                {
                    auto report = dataReport (fixture, number, j);
                    if (number == run.corruptDataOf && j == 0)
                        report[reportProtocol::dataOffsetInReport] ^= 0x80;

                    // Data report 2 is the first one of section 2. It is sent without waiting, the
                    // data stops, and the status query that follows is answered R.
                    if (silent == "data:2" && number == 2 && j == 0)
                    {
                        send (report);
                        failed = true;
                        break;
                    }

                    const auto code = record (exchange (report));
                    const bool last = j + 1 == dataReports (fixture, number);
                    // An unexpected code stops all further data; for example, wrong-at data:2
                    // records R for the report and R again for the status query.
                    failed = code != (last ? E : P);
                }
            }

            if (silent == "status")
                send (makeStatusQuery());

            // With --leave-after 3, the third report is section 1's first data report: the device
            // leaves instead of answering it, and no status is asked for.
            if (answers.back() != left)
                while (record (exchange (makeStatusQuery())) == W) {}
        }

        EXPECT_EQ (answers, run.answers);

        // The updater goes away after its outcome; the virtual controller then ends.
        HID_Stop();
        // The device is stopped first, since the process exits only after the updater goes.
        EXPECT_EQ (process.wait(), run.exitStatus) << process.output();
        EXPECT_TRUE (process.printed (run.line)) << process.output();
    }
}

TEST_F (Devsim, RebootsIntoTheNewVersionAfterSuccess)
{
    // 100 bytes make two data reports (62 + 38), so the section is answered P, P, E; the package
    // carries version 245.
    const auto fixture = makeFixture ({ 100 }, {}, 245);
    // --working 0 makes the first status query answer F at once.
    launch ({ "--reboot", "--reboot-pause", "300", "--working", "0" });
    const auto before = hid;

    EXPECT_EQ (exchange (makeUpdateHeader (fixture.package)), H);
    EXPECT_EQ (section (fixture, 1), (std::vector<int> { P, P, E }));
    EXPECT_EQ (exchange (makeStatusQuery()), F);

    // After F the device leaves the bus, which shows as a removal event.
    EXPECT_EQ (next(), left);
    awaitArrival();
    // The rebooted device comes back with the next HID number.
    EXPECT_EQ (hid, before + 1);
    int32_t versions[2] = {};
    HID_GetFirmwareVersion (HID_DEVICE_TYPE_KVX70, versions, 1);
    EXPECT_EQ (versions[0], 245);

    HID_Stop();
    EXPECT_EQ (process.wait(), 0) << process.output();
    EXPECT_TRUE (process.printed ("reboot: left the bus"));
    EXPECT_TRUE (process.printed ("kvx-devsim: on the bus as device type 13, firmware 2.45"));
}

// A library that closes the connection at once, again and again, is asked less and less
// often; one that stays, even without a word, is waited for again at the usual pace.
TEST_F (Devsim, WaitsForAnUpdaterAndBacksOffFromOneThatClosesAtOnce)
{
    // With the library stopped, the process finds no bus and keeps retrying during the sleep.
    HID_Stop();
    ASSERT_TRUE (process.start ({ "--delay", "0", "--timeout", "30" }));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));   // retrying meanwhile

    ASSERT_EQ (HID_Start(), 1);
    awaitArrival();

    // Closed at once, three times over.
    for (int closing = 0; closing < 3; ++closing)
    {
        HID_Stop();
        // This makes the new arrival the first event that awaitArrival reads.
        log.clear();
        seen = 0;
        ASSERT_EQ (HID_Start(), 1);
        awaitArrival();
    }

    // This one stays a while before it closes, having sent nothing.
    std::this_thread::sleep_for (std::chrono::milliseconds (2500));
    HID_Stop();
    log.clear();
    seen = 0;
    ASSERT_EQ (HID_Start(), 1);
    awaitArrival();

    // A status query with no update received is answered R, and the process then exits with 1.
    EXPECT_EQ (exchange (makeStatusQuery()), R);
    HID_Stop();
    EXPECT_EQ (process.wait(), 1) << process.output();

    const auto output = process.output();
    // The wait doubles with each connection that closes at once: 250, then 500, then 1000 ms. The
    // message about the updater that stayed comes after all three.
    const auto first = output.find ("the bus closed the connection at once; trying again in 250 ms");
    const auto second = output.find ("the bus closed the connection at once; trying again in 500 ms");
    const auto third = output.find ("the bus closed the connection at once; trying again in 1000 ms");
    const auto stayed = output.find ("kvx-devsim: the updater left; waiting for the next one");
    EXPECT_LT (first, second) << output;
    EXPECT_LT (second, third) << output;
    EXPECT_LT (third, stayed) << output;
    EXPECT_NE (stayed, std::string::npos) << output;
    EXPECT_TRUE (process.printed ("kvx-devsim: the updater left the bus"));
    EXPECT_TRUE (process.printed ("summary: no update received"));
}

TEST_F (Devsim, GivesUpWithExitThreeWhenNoUpdaterListens)
{
    HID_Stop();
    // Nothing runs the bus, so after 0.3 s the process gives up with status 3.
    ASSERT_TRUE (process.start ({ "--timeout", "0.3" }));
    EXPECT_EQ (process.wait(), 3);
    EXPECT_TRUE (process.printed ("kvx-devsim: no updater listened in time")) << process.output();
}

TEST (DevsimUsage, HelpListsEveryOptionAndTheExitStatus)
{
    DevsimProcess process;
    ASSERT_TRUE (process.start ({ "--help" }));
    EXPECT_EQ (process.wait(), 0);

    for (const char* text : { "--type", "--version", "--name", "--delay", "--working", "endless", "--end-alt",
                              "--save", "--reboot", "--reboot-pause", "--fault", "silent", "wrong",
                              "answer=0xNN", "late=MS", "leave", "duplicate", "garbage", "flood=N",
                              "unsolicited", "stall", "--silent-at", "--wrong-at", "--leave-after", "--timeout",
                              "--tcp", "--bus-file",
                              "--help", "section:K", "data:N", "status:N", "reserved bytes", "Exit status" })
        EXPECT_TRUE (process.printed (text)) << text;
}

TEST (DevsimUsage, BadOptionsGiveOneLineAndExitTwo)
{
    struct Case { std::vector<std::string> arguments; const char* message; };
    // Each bad argument list gives status 2 and exactly this one line as the whole output; a
    // 65-byte name is one byte past the 64-byte limit.
    const Case cases[] = {
        { { "--frobnicate" }, "kvx-devsim: unknown option '--frobnicate' (see --help)" },
        { { "--type" }, "kvx-devsim: --type needs a value" },
        { { "--tcp", "--bus-file" }, "kvx-devsim: --bus-file needs a value" },
        { { "--type", "-1" }, "kvx-devsim: --type '-1' is not a device type 0 to 2147483647" },
        { { "--version", "1.2" }, "kvx-devsim: --version '1.2' is not X.YZ" },
        { { "--delay", "fast" }, "kvx-devsim: --delay 'fast' is not 0 to 10000 ms" },
        { { "--working", "101" }, "kvx-devsim: --working '101' is not 0 to 100 or endless" },
        { { "--end-alt", "9" }, "kvx-devsim: --end-alt '9' is not all or section numbers 1 to 8" },
        { { "--end-alt", "1,,2" }, "kvx-devsim: --end-alt '1,,2' is not all or section numbers 1 to 8" },
        { { "--reboot-pause", "-5" }, "kvx-devsim: --reboot-pause '-5' is not 0 to 10000 ms" },
        { { "--fault", "late=0@data:1" }, "kvx-devsim: --fault late '0' is not 1 to 600000 ms" },
        { { "--fault", "shout@header" }, "kvx-devsim: --fault 'shout' is not silent, wrong, answer=0xNN, late=MS, leave, duplicate, garbage, flood=N, unsolicited or stall" },
        { { "--fault", "silent" }, "kvx-devsim: --fault 'silent' is not KIND@POINT" },
        { { "--silent-at", "section:9" }, "kvx-devsim: --silent-at 'section:9' is not header, section:K, data:N, status or status:N" },
        { { "--wrong-at", "everywhere" }, "kvx-devsim: --wrong-at 'everywhere' is not header, section:K, data:N, status or status:N" },
        { { "--leave-after", "0" }, "kvx-devsim: --leave-after '0' is not a number of reports from 1" },
        { { "--timeout", "0" }, "kvx-devsim: --timeout '0' is not a number of seconds above 0, at most 86400" },
        { { "--name", std::string (65, 'n') }, "kvx-devsim: --name is longer than 64 bytes" },
        { { "--save", "/proc/version" }, "kvx-devsim: --save '/proc/version' is not a folder and cannot be made one" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        DevsimProcess process;
        ASSERT_TRUE (process.start (c.arguments));
        EXPECT_EQ (process.wait(), 2);
        EXPECT_EQ (process.output(), std::string (c.message) + "\n");
    }
}
