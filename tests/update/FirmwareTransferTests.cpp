/*
 * Unit tests that run runFirmwareTransfer against ScriptedDevice, a TransferLink that answers each
 * report at once, either from a Controller or from a scripted fault. ScriptedDevice also records
 * every report, wait time-out, pause, progress value and screen state. sendReport works out a
 * report's reply and the next awaitAnswer hands it out, so the exchange runs in step on one thread
 * and never really waits. Packages come from PackageOnDisk, or from handMadePackage when only the
 * header matters. The tests compare the reports sent, written as paths such as "H S1 D1 Q"
 * (header, section start, data, status query), with the outcome's done flag and failure reason,
 * often over tables of cases.
 */
#include "TransferTestDevice.h"

#include "update/FirmwareTransfer.h"
#include "update/ScreenState.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace reportProtocol;
using namespace transferTest;

namespace
{
    // The three ways ScriptedDevice can misbehave from a chosen report on; replyTo turns each one
    // into a reply or into no reply.
    enum class Fault { gone, wrong, silent };

    // Gives the label that the phase-table test appends to its failure messages, so a failing run
    // names the fault that caused it.
    const char* nameOf (Fault fault)
    {
        switch (fault)
        {
            case Fault::gone:   return "device gone";
            case Fault::wrong:  return "wrong answer";
            case Fault::silent: return "no answer";
        }

        // The switch returns for all three enumerators, so only a value outside the enum reaches
        // here; it keeps every path returning.
        return "";
    }

    // A TransferLink that answers at once from a Controller, or from a fault from report
    // `faultAt` on, and records everything the exchange does. Nothing here waits: a missing
    // answer is an immediate time-out, whatever time-out was asked for.
    class ScriptedDevice : public TransferLink
    {
    public:
        // Answers every report that no fault covers. Its options shape the healthy run: each entry
        // in workingPercents adds one `working` status answer with that percent before `finished`,
        // so { 50 } yields "Q Q" and an empty list a single "Q".
        Controller controller;

        // From report number `faultAt` (0-based) on, the device misbehaves: a gone device
        // reads once as the zeroed report, then never answers again; a wrong one answers
        // `wrongCode`; a silent one does not answer. Unless `persistent`, a wrong or silent
        // device is healthy again after that one report.
        std::optional<Fault> fault;
        // Counted in the same 0-based numbering as `sent`, so 0 is the header and, in
        // faultFixture's healthy path, 10 is the first status query.
        size_t faultAt = 0;
        // Only Fault::wrong uses this code; its value byte is always 0.
        uint8_t wrongCode = 0;
        // Fault::gone ignores this flag, because replyTo treats every report from faultAt on as
        // faulty for a gone device.
        bool persistent = true;

        // Called as each report is sent, with its index.
        std::function<void (size_t, const OutputReport&)> onSend;

        // Each report copied at full reportSize, in send order; path() and sentData read the
        // exchange back from here.
        std::vector<OutputReport> sent;
        std::vector<double> progressAtSend;   // `progress` as each report went out
        // Every value passed to setProgress, including values set between sends that
        // progressAtSend never sees.
        std::vector<double> progressSet;
        // Screen states in posting order; a run is expected to post `updating` first and then one
        // of `updateDone` or `updateFailed`.
        std::vector<int> states;
        std::vector<int> timeouts;            // asked for by each wait
        // Requested pause lengths only: pause records and returns, so a status-polling loop costs
        // no time.
        std::vector<int> pauses;
        // Starts at -1 so that a report sent before any setProgress call would show as -1. The
        // expected 0.0 at the header means the transfer sets progress before it sends anything.
        double progress = -1.0;

        void sendReport (const uint8_t* report, size_t size) override
        {
            // Every report must be a full reportSize buffer; the memcpy bound below keeps a wrong
            // size from overrunning the copy.
            EXPECT_EQ (size, reportSize);
            OutputReport copy {};
            std::memcpy (copy.data(), report, std::min (size, reportSize));

            // Taken before the push, so the first report gets index 0, the same numbering that
            // faultAt and onSend use.
            const auto index = sent.size();
            sent.push_back (copy);
            progressAtSend.push_back (progress);

            if (onSend)
                onSend (index, copy);

            // The reply is worked out only after onSend runs, so a change onSend makes, such as
            // rewriting the package file, comes before the answer. A reply that no wait read is
            // overwritten here.
            pending = replyTo (index, copy);
        }

        // Hands out the single reply prepared by the last send, once. A second wait with no send
        // between returns false at once, which the transfer reads as a time-out.
        bool awaitAnswer (int timeoutMs, uint8_t& code, uint8_t& value) override
        {
            // Recorded even when no reply is pending, so tests can check the time-out asked for in
            // each phase, e.g. 10000 ms for header and status, 180000 ms for data.
            timeouts.push_back (timeoutMs);

            if (! pending)
                return false;

            code = pending->code;
            value = pending->value;
            // Clearing the reply makes each reply readable only once, as a real input report would
            // be.
            pending.reset();
            return true;
        }

        void postState (int screenState) override   { states.push_back (screenState); }
        // Keeps the latest value so sendReport can record what the screen showed as each report
        // left.
        void setProgress (double value) override     { progress = value; progressSet.push_back (value); }
        void pause (int milliseconds) override       { pauses.push_back (milliseconds); }

        // Renders `sent` in the letter form the tests compare against, e.g. "H S1 D1 D1 Q".
        std::string path() const                     { return pathOf (sent); }

    private:
        // The reply to the most recent report, or empty when that report gets no answer.
        std::optional<Reply> pending;

        // Decides, from the fault settings, between the controller's answer, a faulty code and
        // silence for one report.
        std::optional<Reply> replyTo (size_t index, const OutputReport& report)
        {
            // Example: with faultAt 5 and persistent false, a wrong or silent fault affects report
            // 5 only, and report 6 gets the controller's answer again. A gone fault affects report
            // 5 and every later report, whatever persistent says.
            const bool faulty = fault && index >= faultAt
                             && (index == faultAt || persistent || *fault == Fault::gone);

            // A healthy report gets the Controller's answer, wrapped into the optional.
            if (! faulty)
                return controller.answer (report);

            switch (*fault)
            {
                // A vanished device reads once as a zeroed report, answer code noAnswer with value
                // 0, and then gives no answers at all.
                case Fault::gone:   return index == faultAt ? std::optional<Reply> (Reply { noAnswer, 0 })
                                                            : std::nullopt;
                case Fault::wrong:  return Reply { wrongCode, 0 };
                case Fault::silent: return std::nullopt;
            }

            // Unreachable for the three enumerators; it keeps the function returning on every
            // path.
            return std::nullopt;
        }
    };

    // The parts of a transfer outcome the tests check, plus the progress the link reports once the
    // run is over.
    struct Outcome
    {
        bool done;
        std::string reason;
        double deviceProgress;
    };

    // Runs with the default time-outs, so recorded waits show the default values; the failure
    // reason is moved out of the transfer's outcome.
    Outcome run (const PackageOnDisk& disk, ScriptedDevice& device)
    {
        auto outcome = runFirmwareTransfer (disk.package, disk.file, device);
        return { outcome.done, std::move (outcome.reason), device.deviceProgress };
    }

    // Builds a valid package without any file behind it, for checks that end at or before the
    // header. Only section 1 is filled in, and the version is always 123.
    UpdatePackage handMadePackage (int payloadSize, uint32_t firstLength, bool firstEnabled = true)
    {
        UpdatePackage package;
        package.valid = true;
        package.version = 123;
        package.payloadSize = payloadSize;
        package.sections[0] = { firstEnabled, firstLength, 0 };
        return package;
    }

    void expectPaddedData (const std::vector<uint8_t>& received, const std::vector<uint8_t>& data,
                           const std::string& what)
    {
        // The section's bytes must fill whole data reports. For example, 150 bytes need 3 reports
        // of 62 bytes, so 186 bytes arrive, 36 of them padding.
        ASSERT_EQ (received.size(), dataReportCount ((uint32_t) data.size()) * dataBytesPerReport) << what;
        // The section data must come first, unchanged and in order.
        EXPECT_TRUE (std::equal (data.begin(), data.end(), received.begin())) << what;

        // Every byte after the data must be the padding value; the index in the message shows
        // where the first mismatch lies.
        for (size_t i = data.size(); i < received.size(); ++i)
            ASSERT_EQ (received[i], dataPadding) << what << ", byte " << i;
    }

    // Section 1: three data reports (first, middle, last); section 2 not enabled; section 3:
    // two reports; section 4: one report, both first and last.
    std::vector<PackageSectionSource> faultFixture()
    {
        // Section 2's 20 bytes still sit in the file between sections 1 and 3, so the offsets of
        // later sections depend on them.
        return { { pattern (150, 1), true }, { pattern (20, 2), false },
                 { pattern (70, 3), true }, { pattern (62, 4), true } };
    }

    // The healthy path with workingPercents { 50 }: one `working` status answer and then
    // `finished` give the two trailing Q.
    const char* const healthyPath = "H S1 D1 D1 D1 S3 D3 D3 S4 D4 Q Q";
}

// Disabled section 2 gets no start report and no data, yet sections 3 and 4 still arrive intact.
TEST (FirmwareTransfer, AHealthyControllerGetsEverySectionAndTheUpdateIsDone)
{
    PackageOnDisk disk (faultFixture());
    ScriptedDevice device;
    device.controller.options.workingPercents = { 50 };

    const auto outcome = run (disk, device);

    EXPECT_TRUE (outcome.done);
    EXPECT_EQ (device.path(), healthyPath);
    EXPECT_EQ (device.states, (std::vector<int> { updating, updateDone }));
    EXPECT_EQ (outcome.deviceProgress, 100.0);

    // Sources are indexed from 0 and sentData counts sections from 1, hence k + 1.
    for (int k : { 0, 2, 3 })
        expectPaddedData (sentData (device.sent, k + 1), disk.sources[(size_t) k].data,
                          "section " + std::to_string (k + 1));

    EXPECT_TRUE (sentData (device.sent, 2).empty());
}

// The default time-outs are 10000 ms for header, section start and status answers and 180000 ms
// for each data answer, and each status query follows a 100 ms pause.
TEST (FirmwareTransfer, TheDocumentedTimeoutsAreTheDefaults)
{
    PackageOnDisk disk ({ { pattern (70, 1), true } });
    ScriptedDevice device;
    device.controller.options.workingPercents = { 50 };

    ASSERT_TRUE (run (disk, device).done);
    ASSERT_EQ (device.path(), "H S1 D1 D1 Q Q");
    EXPECT_EQ (device.timeouts, (std::vector<int> { 10000, 10000, 180000, 180000, 10000, 10000 }));
    EXPECT_EQ (device.pauses, (std::vector<int> { 100, 100 }));

    ScriptedDevice injected;
    // The braces give the time-outs in order: ordinary answer, data answer, pause. With no working
    // percents there is one Q, so the waits read 7, 7, 11, 11, 7 and the only pause is 3.
    ASSERT_TRUE (runFirmwareTransfer (disk.package, disk.file, injected, { 7, 11, 3 }).done);
    EXPECT_EQ (injected.timeouts, (std::vector<int> { 7, 7, 11, 11, 7 }));
    EXPECT_EQ (injected.pauses, (std::vector<int> { 3 }));
}

TEST (FirmwareTransfer, TheHeaderAnnouncesVersionPayloadSizeAndSections)
{
    std::vector<PackageSectionSource> sources { { pattern (1000, 9), true },
                                                { pattern (5, 8), false },
                                                { { '1', '2', '3', '4', '5', '6', '7', '8', '9' }, true } };
    PackageOnDisk disk (sources);

    ScriptedDevice device;
    // A silent device stops the run after the header, so sent[0] is the header and nothing follows
    // it.
    device.fault = Fault::silent;
    run (disk, device);
    ASSERT_EQ (device.sent.size(), 1u);
    const auto& header = device.sent[0];

    EXPECT_EQ (header[0], 0xF0);
    EXPECT_EQ (header[1], 0x00);
    EXPECT_EQ (header[2], 0x07);   // 123 × 16 = 0x07B0
    EXPECT_EQ (header[3], 0xB0);

    // An enabled section's entry is its number with the top bit set, then its length in 24 bits
    // little endian: 1000 is 0xE8 0x03 0x00.
    const uint8_t first[] = { 0x81, 0xE8, 0x03, 0x00 };
    EXPECT_EQ (std::memcmp (&header[7], first, sizeof (first)), 0);
    // Disabled section 2 carries its number without the top bit.
    EXPECT_EQ (header[7 + 6], 0x02);

    // The nine digits give length 0x09; the two bytes after the length are checked as fixed
    // values.
    const uint8_t third[] = { 0x83, 0x09, 0x00, 0x00, 0xC3, 0x31 };
    EXPECT_EQ (std::memcmp (&header[7 + 12], third, sizeof (third)), 0);

    // Sections 4 to 8 hold no data: each entry carries only its number, followed by zeros.
    for (size_t k = 3; k < 8; ++k)
    {
        const uint8_t empty[] = { (uint8_t) (k + 1), 0, 0, 0, 0, 0 };
        EXPECT_EQ (std::memcmp (&header[7 + 6 * k], empty, sizeof (empty)), 0) << "section " << k + 1;
    }

    // Eight entries of six bytes from byte 7 end at byte 55, so the rest of the 64-byte report
    // must be zero.
    for (size_t i = 55; i < 64; ++i)
        EXPECT_EQ (header[i], 0x00) << "byte " << i;

    // Disabling section 3 only clears the top bit of its number: 0x83 becomes 0x03.
    sources[2].enabled = false;
    PackageOnDisk disabled (sources);
    ScriptedDevice second;
    second.fault = Fault::silent;
    run (disabled, second);
    ASSERT_EQ (second.sent.size(), 1u);
    EXPECT_EQ (second.sent[0][7 + 12], 0x03);
}

TEST (FirmwareTransfer, APayloadOf70000IsAnnouncedIn24BitsLittleEndian)
{
    ScriptedDevice device;
    device.fault = Fault::silent;

    // The empty juce::File is never reached, since the silent device ends the run right after the
    // header.
    EXPECT_FALSE (runFirmwareTransfer (handMadePackage (70000, 1000), juce::File(), device).done);
    ASSERT_EQ (device.sent.size(), 1u);

    // The version 0x07B0 comes big endian, then 70000 = 0x011170 as 0x70 0x11 0x01.
    const uint8_t expected[] = { 0x07, 0xB0, 0x70, 0x11, 0x01 };
    EXPECT_EQ (std::memcmp (&device.sent[0][2], expected, sizeof (expected)), 0);
}

TEST (FirmwareTransfer, SectionDataReachesTheControllerInOrderPaddedWithFF)
{
    // Lengths chosen around the 62-byte report boundary: 61, 62 and 63 land at one report, one
    // report, and two reports; 124 and 125 land at two and three.
    for (size_t length : { 1u, 61u, 62u, 63u, 124u, 125u, 200u })
    {
        // Section 1 is empty and disabled, so the path starts straight at S2.
        PackageOnDisk disk ({ { {}, false }, { pattern (length, (uint8_t) length), true } });
        ScriptedDevice device;
        const auto what = "length " + std::to_string (length);

        EXPECT_TRUE (run (disk, device).done) << what;

        std::string expected = "H S2";
        for (size_t j = 0; j < dataReportCount ((uint32_t) length); ++j)
            expected += " D2";

        EXPECT_EQ (device.path(), expected + " Q") << what;
        expectPaddedData (sentData (device.sent, 2), disk.sources[1].data, what);
    }
}

TEST (FirmwareTransfer, A63ByteSectionTakesTwoReportsTheSecondWithOneDataByte)
{
    PackageOnDisk disk ({ { pattern (63, 5), true } });
    ScriptedDevice device;

    ASSERT_TRUE (run (disk, device).done);
    ASSERT_EQ (device.path(), "H S1 D1 D1 Q");

    // Index 3 is the second data report: H, S1, D1, D1.
    const auto& second = device.sent[3];
    // The data report code and the count of data bytes it carries precede the data.
    EXPECT_EQ (second[0], 0xF3);
    EXPECT_EQ (second[1], 1);
    EXPECT_EQ (second[2], disk.sources[0].data[62]);

    for (size_t i = 3; i < 64; ++i)
        EXPECT_EQ (second[i], 0xFF) << "byte " << i;
}

TEST (FirmwareTransfer, TheLastDataReportAcceptsSectionEndOrItsAlternativeOnly)
{
    // The 62-byte section has a single data report, which is also the last, so it must end the
    // section.
    struct Case { uint8_t endCode; bool done; const char* path; const char* reason; };
    const Case cases[] = {
        { sectionEnd,    true,  "H S1 D1 Q", "" },
        { sectionEndAlt, true,  "H S1 D1 Q", "" },
        { proceed,       false, "H S1 D1 Q", "section 1, data report 1: answer 0xF9 (proceed), expected sectionEnd or sectionEndAlt" },
        { finished,      false, "H S1 D1 Q", "section 1, data report 1: answer 0xFC (finished), expected sectionEnd or sectionEndAlt" },
        { 0x42,          false, "H S1 D1 Q", "section 1, data report 1: answer 0x42 (unknown), expected sectionEnd or sectionEndAlt" },
    };

    for (const auto& c : cases)
    {
        PackageOnDisk disk ({ { pattern (62, 6), true } });
        ScriptedDevice device;
        // An alternative end code is only produced when the controller's sectionEndAlt option is
        // set. Other codes are forced onto data report 1 through a controller fault.
        if (c.endCode == sectionEndAlt)
            device.controller.options.sectionEndAlt = 0x01;
        else if (c.endCode != sectionEnd)
            device.controller.options.faults = { { ControllerFault::answerCode, { FaultPoint::dataReport, 1 }, c.endCode } };

        const auto outcome = run (disk, device);
        EXPECT_EQ (outcome.done, c.done) << "end code " << (int) c.endCode;
        EXPECT_EQ (device.path(), c.path) << "end code " << (int) c.endCode;
        EXPECT_EQ (outcome.reason, c.reason);
        // A refused end code still leads to one status query before the run reports failure.
        EXPECT_EQ (device.states.back(), c.done ? updateDone : updateFailed);
    }
}

TEST (FirmwareTransfer, EmptySectionsAreStartedAndDisabledOnesSteppedOver)
{
    // Empty enabled section 1 is started without data reports; the 100-byte disabled section 2
    // gets no start report.
    PackageOnDisk disk ({ { {}, true }, { pattern (100, 7), false }, { pattern (70, 8), true } });
    ScriptedDevice device;

    EXPECT_TRUE (run (disk, device).done);
    EXPECT_EQ (device.path(), "H S1 S3 D3 D3 Q");
    EXPECT_TRUE (sentData (device.sent, 1).empty());

    // Read from behind the disabled section: the offsets follow its length.
    expectPaddedData (sentData (device.sent, 3), disk.sources[2].data, "section 3");
}

TEST (FirmwareTransfer, ProgressShowsEachDataPercentWhenTheNextDataReportGoesOut)
{
    // 212 bytes in all: the data answers say 29, 58, 70 and 100 percent.
    PackageOnDisk disk ({ { pattern (150, 1), true }, { pattern (62, 2), true } });
    ScriptedDevice device;
    device.controller.options.workingPercents = { 60, 80 };

    const auto outcome = run (disk, device);
    ASSERT_TRUE (outcome.done);
    // The 212 bytes give data-answer percents of 62/212 = 29, 124/212 = 58, 150/212 = 70 and
    // 212/212 = 100.
    ASSERT_EQ (device.path(), "H S1 D1 D1 D1 S2 D2 Q Q Q");

    // Each entry is the progress when that report went out, so a data answer's percent shows only
    // at the next send. The status phase then shows the controller's own 60 and 80 percent, below
    // the 0.70 before it.
    const std::vector<double> expected { 0.0, 0.0, 0.0, 0.29, 0.58, 0.58, 0.70, 0.70, 0.6, 0.8 };
    ASSERT_EQ (device.progressAtSend.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_DOUBLE_EQ (device.progressAtSend[i], expected[i]) << "report " << i;

    EXPECT_DOUBLE_EQ (device.progress, 1.0);
    EXPECT_EQ (outcome.deviceProgress, 100.0);
}

TEST (FirmwareTransfer, StatusIsPolledUntilTheControllerHasFinished)
{
    PackageOnDisk disk ({ { pattern (10, 1), true } });
    ScriptedDevice device;
    // Two `working` answers and then `finished` give three status queries, each preceded by one
    // pause.
    device.controller.options.workingPercents = { 40, 80 };

    EXPECT_TRUE (run (disk, device).done);
    EXPECT_EQ (device.path(), "H S1 D1 Q Q Q");
    EXPECT_EQ (device.pauses.size(), 3u);
    EXPECT_EQ (device.states, (std::vector<int> { updating, updateDone }));

    // The last three setProgress values come from the status answers, with `finished` shown as
    // 1.0.
    const std::vector<double> statusProgress (device.progressSet.end() - 3, device.progressSet.end());
    EXPECT_EQ (statusProgress, (std::vector<double> { 0.4, 0.8, 1.0 }));
}

TEST (FirmwareTransfer, AControllerThatNeverAnswersTheHeaderFailsWithoutStatusQuery)
{
    PackageOnDisk disk (faultFixture());
    ScriptedDevice device;
    // With no fault index set, the fault starts at the header, so the only wait is the header's.
    device.fault = Fault::silent;

    const auto outcome = run (disk, device);
    EXPECT_FALSE (outcome.done);
    EXPECT_EQ (outcome.reason, "header: no answer within 10000 ms");
    EXPECT_EQ (device.path(), "H");
    EXPECT_EQ (device.timeouts, (std::vector<int> { 10000 }));
    EXPECT_EQ (device.states, (std::vector<int> { updating, updateFailed }));
}

// For each phase, a device that goes away, one that answers wrong and one that stops
// answering there: the update fails, and the reports sent follow the documented path.
TEST (FirmwareTransfer, EveryPhaseFailsForAGoneWrongOrSilentDevice)
{
    struct Case
    {
        // Name used in failure messages.
        const char* phase;
        size_t at;              // index of the report in the healthy path
        // The code the wrong device sends, chosen as one that the phase's step does not accept.
        uint8_t wrongCode;
        // Expected reports sent and reasons, one field per fault kind.
        const char* gonePath;
        const char* wrongPath;
        const char* silentPath;
        const char* goneReason;
        const char* wrongReason;
        const char* silentReason;
    };

    // The healthy path is H S1 D1 D1 D1 S3 D3 D3 S4 D4 Q Q (the first status answer is
    // `working`). A declined section start (wrong answer) is skipped, so a device that
    // keeps answering wrong fails only in the status phase. The reason names the first step
    // that failed; a gone device reads as answer 0x00.
    const Case cases[] = {
        { "header", 0, proceed, "H", "H", "H",
          "header: answer 0x00 (noAnswer: a device change or a quit), expected headerAccepted",
          "header: answer 0xF9 (proceed), expected headerAccepted",
          "header: no answer within 10000 ms" },
        { "first section start", 1, sectionEnd,
          "H S1 Q", "H S1 S3 S4 Q", "H S1 Q",
          "section 1 start: answer 0x00 (noAnswer: a device change or a quit), expected proceed",
          "status query 1: answer 0xFE (sectionEnd), expected working or finished",
          "section 1 start: no answer within 10000 ms" },
        { "later section start", 5, sectionEnd,
          "H S1 D1 D1 D1 S3 Q", "H S1 D1 D1 D1 S3 S4 Q", "H S1 D1 D1 D1 S3 Q",
          "section 3 start: answer 0x00 (noAnswer: a device change or a quit), expected proceed",
          "status query 1: answer 0xFE (sectionEnd), expected working or finished",
          "section 3 start: no answer within 10000 ms" },
        { "first data report", 2, sectionEnd,
          "H S1 D1 Q", "H S1 D1 Q", "H S1 D1 Q",
          "section 1, data report 1: answer 0x00 (noAnswer: a device change or a quit), expected proceed",
          "section 1, data report 1: answer 0xFE (sectionEnd), expected proceed",
          "section 1, data report 1: no answer within 180000 ms" },
        { "middle data report", 3, sectionEnd,
          "H S1 D1 D1 Q", "H S1 D1 D1 Q", "H S1 D1 D1 Q",
          "section 1, data report 2: answer 0x00 (noAnswer: a device change or a quit), expected proceed",
          "section 1, data report 2: answer 0xFE (sectionEnd), expected proceed",
          "section 1, data report 2: no answer within 180000 ms" },
        { "last data report", 4, proceed,
          "H S1 D1 D1 D1 Q", "H S1 D1 D1 D1 Q", "H S1 D1 D1 D1 Q",
          "section 1, data report 3: answer 0x00 (noAnswer: a device change or a quit), expected sectionEnd or sectionEndAlt",
          "section 1, data report 3: answer 0xF9 (proceed), expected sectionEnd or sectionEndAlt",
          "section 1, data report 3: no answer within 180000 ms" },
        { "only data report of a section", 9, proceed,
          "H S1 D1 D1 D1 S3 D3 D3 S4 D4 Q", "H S1 D1 D1 D1 S3 D3 D3 S4 D4 Q",
          "H S1 D1 D1 D1 S3 D3 D3 S4 D4 Q",
          "section 4, data report 1: answer 0x00 (noAnswer: a device change or a quit), expected sectionEnd or sectionEndAlt",
          "section 4, data report 1: answer 0xF9 (proceed), expected sectionEnd or sectionEndAlt",
          "section 4, data report 1: no answer within 180000 ms" },
        { "first status query", 10, headerAccepted,
          "H S1 D1 D1 D1 S3 D3 D3 S4 D4 Q", "H S1 D1 D1 D1 S3 D3 D3 S4 D4 Q",
          "H S1 D1 D1 D1 S3 D3 D3 S4 D4 Q",
          "status query 1: answer 0x00 (noAnswer: a device change or a quit), expected working or finished",
          "status query 1: answer 0xF8 (headerAccepted), expected working or finished",
          "status query 1: no answer within 10000 ms" },
        { "status query after working", 11, proceed,
          healthyPath, healthyPath, healthyPath,
          "status query 2: answer 0x00 (noAnswer: a device change or a quit), expected working or finished",
          "status query 2: answer 0xF9 (proceed), expected working or finished",
          "status query 2: no answer within 10000 ms" },
    };

    // Every phase is tried with all three fault kinds, each run on a fresh package and device.
    for (const auto& c : cases)
    {
        for (auto fault : { Fault::gone, Fault::wrong, Fault::silent })
        {
            PackageOnDisk disk (faultFixture());
            ScriptedDevice device;
            // Matches the healthy path that the `at` indexes refer to, with its two status queries
            // at indexes 10 and 11.
            device.controller.options.workingPercents = { 50 };
            device.fault = fault;
            device.faultAt = c.at;
            device.wrongCode = c.wrongCode;

            const auto what = std::string (c.phase) + ", " + nameOf (fault);
            // Picks the expected path and reason that belong to this fault kind.
            const auto* path = fault == Fault::gone ? c.gonePath
                             : fault == Fault::wrong ? c.wrongPath : c.silentPath;
            const auto* reason = fault == Fault::gone ? c.goneReason
                               : fault == Fault::wrong ? c.wrongReason : c.silentReason;

            const auto outcome = run (disk, device);
            EXPECT_FALSE (outcome.done) << what;
            EXPECT_EQ (outcome.reason, reason) << what;
            // Every failed run posts `updating` and then `updateFailed`.
            EXPECT_EQ (device.states, (std::vector<int> { updating, updateFailed })) << what;
            EXPECT_EQ (device.path(), path) << what;
        }
    }
}

// One bad answer, after which the controller behaves and even reports `finished`: only a
// declined section start leaves the outcome at `updateDone`.
TEST (FirmwareTransfer, ASingleFailureStaysAFailureEvenWhenTheControllerFinishes)
{
    struct Case
    {
        const char* name;
        size_t at;
        Fault fault;
        uint8_t wrongCode;
        // Only the declined section start expects success: section 1 is skipped and sections 3 and
        // 4 still go out.
        bool done;
        const char* path;
        const char* reason;
    };

    // The reason is the section's failure even when the status phase after it went well.
    const Case cases[] = {
        { "section start declined", 1, Fault::wrong, sectionEnd, true,
          "H S1 S3 D3 D3 S4 D4 Q", "" },
        { "section start woken by a device change", 1, Fault::gone, 0, false, "H S1 Q",
          "section 1 start: answer 0x00 (noAnswer: a device change or a quit), expected proceed" },
        { "section start unanswered", 5, Fault::silent, 0, false, "H S1 D1 D1 D1 S3 Q",
          "section 3 start: no answer within 10000 ms" },
        { "middle data report answered wrong", 3, Fault::wrong, finished, false, "H S1 D1 D1 Q",
          "section 1, data report 2: answer 0xFC (finished), expected proceed" },
        { "last data report unanswered", 7, Fault::silent, 0, false, "H S1 D1 D1 D1 S3 D3 D3 Q",
          "section 3, data report 2: no answer within 180000 ms" },
        { "status woken by a device change", 10, Fault::gone, 0, false, "H S1 D1 D1 D1 S3 D3 D3 S4 D4 Q",
          "status query 1: answer 0x00 (noAnswer: a device change or a quit), expected working or finished" },
    };

    for (const auto& c : cases)
    {
        PackageOnDisk disk (faultFixture());
        ScriptedDevice device;
        device.fault = c.fault;
        device.faultAt = c.at;
        device.wrongCode = c.wrongCode;
        // Wrong and silent faults hit only the report at `at`; a gone device still stays gone
        // after it.
        device.persistent = false;

        const auto outcome = run (disk, device);
        EXPECT_EQ (outcome.done, c.done) << c.name;
        EXPECT_EQ (outcome.reason, c.reason) << c.name;
        EXPECT_EQ (device.states.back(), c.done ? updateDone : updateFailed) << c.name;
        EXPECT_EQ (device.path(), c.path) << c.name;
    }
}

TEST (FirmwareTransfer, NothingIsSentForAPackageTheHeaderCannotAnnounce)
{
    struct Case
    {
        const char* name;
        UpdatePackage package;
        bool headerSent;
        const char* reason;
    };

    // The header carries sizes in 24 bits, so 0xFFFFFF is the largest value that passes. These
    // packages have no file, and the first three must fail before any report is sent.
    const Case cases[] = {
        { "payload size 0", handMadePackage (0, 0), false, "package: payload size 0, nothing to send" },
        { "payload size above 24 bits", handMadePackage (0x1000000, 100), false,
          "package: payload size 16777216 does not fit the header's 24 bits" },
        { "enabled section above 24 bits", handMadePackage (100, 0x1000000), false,
          "section 1: length 16777216 does not fit the header's 24 bits" },
        { "payload size of exactly 24 bits", handMadePackage (0xFFFFFF, 100), true,
          "header: no answer within 10000 ms" },
        { "section of exactly 24 bits", handMadePackage (0xFFFFFF, 0xFFFFFF), true,
          "header: no answer within 10000 ms" },
    };

    for (const auto& c : cases)
    {
        ScriptedDevice device;
        device.fault = Fault::silent;

        // An empty file suffices: only the boundary cases that pass send anything, the header,
        // which the silent device never answers.
        const auto outcome = runFirmwareTransfer (c.package, juce::File(), device);
        EXPECT_FALSE (outcome.done) << c.name;
        EXPECT_EQ (outcome.reason, c.reason) << c.name;
        EXPECT_EQ (device.path(), c.headerSent ? "H" : "") << c.name;
        EXPECT_EQ (device.states, (std::vector<int> { updating, updateFailed })) << c.name;
    }
}

// The file is read again for each section; data that no longer matches what was checked
// is never sent, and the update fails even though the controller finishes.
TEST (FirmwareTransfer, APackageFileChangedSinceItWasCheckedIsNotSent)
{
    struct Case
    {
        const char* name;
        // Alters the package file on disk while the transfer runs.
        std::function<void (PackageOnDisk&)> change;
        const char* path;
        const char* reason;
    };

    // Section 2 is not enabled, but it is read like every other: its data is stepped over.
    const Case cases[] = {
        { "a data byte of section 3 changed",
          [] (auto& disk) { disk.bytes[disk.dataFileOffset (2) + 40] ^= 0x01; disk.rewrite(); },
          "H S1 D1 D1 D1 Q", "section 3: its data no longer matches its CRC" },
        { "cut inside section 3",
          [] (auto& disk) { disk.bytes.resize (disk.dataFileOffset (2) + 30); disk.rewrite(); },
          "H S1 D1 D1 D1 Q", "section 3: the package file holds 30 of its 70 bytes" },
        { "cut before section 3",
          [] (auto& disk) { disk.bytes.resize (disk.dataFileOffset (1)); disk.rewrite(); },
          "H S1 D1 D1 D1 Q", "section 2: the package file holds 0 of its 20 bytes" },
        { "deleted",
          [] (auto& disk) { disk.file.deleteFile(); },
          "H S1 D1 D1 D1 Q", "section 2: the package file cannot be opened" },
    };

    // Each case changes the file after section 1 was read, so section 1 still completes. Section
    // 3, or section 2 when its read fails, is never started, but a status query still follows.
    for (const auto& c : cases)
    {
        PackageOnDisk disk (faultFixture());
        ScriptedDevice device;

        // Changed while section 1 is on its way, after it was read.
        device.onSend = [&] (size_t index, const OutputReport&) { if (index == 3) c.change (disk); };

        const auto outcome = run (disk, device);
        EXPECT_FALSE (outcome.done) << c.name;
        EXPECT_EQ (outcome.reason, c.reason) << c.name;
        EXPECT_EQ (device.path(), c.path) << c.name;
        EXPECT_EQ (device.states, (std::vector<int> { updating, updateFailed })) << c.name;
    }

    // A file missing from the start still lets the header go out; the first section read fails,
    // and one status query follows.
    PackageOnDisk missing (faultFixture());
    missing.file.deleteFile();
    ScriptedDevice device;
    const auto outcome = run (missing, device);
    EXPECT_FALSE (outcome.done);
    EXPECT_EQ (outcome.reason, "section 1: the package file cannot be opened");
    EXPECT_EQ (device.path(), "H Q");
}
