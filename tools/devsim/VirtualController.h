#pragma once

// The controller's side of the report exchange, as kvx-devsim plays it: answers each
// output report, checks every section against the header, and says what it saw. It can
// also misbehave as real controllers do, at a chosen report.
// No I/O: a front end (kvx-devsim on the virtual bus, or on a USB gadget) moves the
// reports and plays each Answer as it describes itself; the tests call it directly.

#include "tools/devsim/ControllerFault.h"
#include "update/ReportProtocol.h"

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

struct VirtualControllerOptions
{
    static constexpr int endlessWorking = -1;

    int workingAnswers = 3;        // `working` answers before `finished`; endlessWorking: never finished

    // When not empty, the `working` answers before `finished` carry these percents in turn
    // (a controller whose writing does not advance evenly) instead of workingAnswers evenly
    // spaced ones.
    std::vector<uint8_t> workingPercents;
    uint8_t sectionEndAlt = 0;     // bit K-1 set: section K's last data report is answered sectionEndAlt
    std::vector<ControllerFault> faults;
    int leaveAfterReports = 0;     // leave the bus when report N comes, unanswered; 0: never
    uint32_t garbageSeed = 70;     // garbage and flood bytes come from this seed
};

class VirtualController
{
public:
    // What the front end does for one output report, in this order: sends each of
    // `before`; if `send`, waits `delayMs` and sends the answer (code and value, zero-filled
    // to 64 bytes); sends each of `after`; leaves the bus when `leave`.
    struct Answer
    {
        bool send = false;
        uint8_t code = 0;
        uint8_t value = 0;
        bool leave = false;          // leave the bus now (after the answer, if any)
        bool stopReading = false;    // read no output report any more, and stay
        int completedSection = 0;    // 1..8 when this report ended that section's data
        int delayMs = 0;
        std::vector<std::vector<uint8_t>> before;   // input reports of 1 to HID_REPORT_CAPACITY bytes
        std::vector<std::vector<uint8_t>> after;
    };

    using Say = std::function<void (const std::string& line)>;

    VirtualController (const VirtualControllerOptions& options, Say say);

    Answer handle (const uint8_t* report, size_t size);

    // The input report that carries an answer: code and value, zero-filled to 64 bytes.
    static reportProtocol::OutputReport answerReport (const Answer& answer);

    // An input report of the controller's own, as it sends while it is used (a control
    // moved): byte 0 is no answer code of the update.
    static std::vector<uint8_t> controlReport();

    int reportsHandled() const { return handled; }
    bool headerReceived() const { return headerSeen; }
    int announcedVersion() const { return version; }
    bool finishedAnswered() const { return finished; }
    bool statusRejected() const { return rejected; }

    // The data received for section 1..8, empty when none.
    const std::vector<uint8_t>& receivedSection (int number) const;

    // Every enabled section of the header arrived with its announced length and CRC, the
    // exchange had no irregularity and the status query was answered `finished`.
    bool complete() const;

    // One line: complete and correct, or the first thing that was not.
    std::string summary() const;

private:
    struct SectionResult
    {
        bool received = false;
        bool matches = false;
        uint16_t crc = 0;
        std::vector<uint8_t> data;
    };

    // The steps of handle: find the fault for this report (counting it), check it and act
    // on it (or what the fault does instead), shape the answer by the fault, and keep what
    // was sent for stale copies.
    const ControllerFault* faultFor (const reportProtocol::OutputReport& bytes);
    Answer insteadOfActing (const ControllerFault& fault);
    Answer checkAndAct (const reportProtocol::OutputReport& bytes);
    void shapeByFault (Answer& answer, const ControllerFault& fault);
    std::vector<std::vector<uint8_t>> floodReports (int count);
    Answer remember (Answer answer);

    static Answer reply (uint8_t code, uint8_t value);
    Answer act (int command, int number, const reportProtocol::OutputReport& bytes);
    Answer onHeader (const reportProtocol::OutputReport& report);
    Answer onSectionStart (int number);
    Answer onSectionData (int number, const uint8_t* data);
    Answer onStatusQuery();
    Answer reject (const std::string& problem);
    void finishSection();
    bool soundSoFar (std::string* reason) const;
    uint8_t percentReceived() const;
    bool faultAt (const FaultPoint& point, int command, int number) const;
    bool reservedBytesAreZero (const reportProtocol::OutputReport& report, int command) const;
    std::vector<uint8_t> garbageReport();

    VirtualControllerOptions options;
    Say say;
    std::mt19937 random;

    int handled = 0;
    int headersSeen = 0;
    int dataReportsSeen = 0;
    int statusQueriesSeen = 0;
    int sectionStartsSeen[packageLayout::sectionCount] = {};

    bool headerSeen = false;
    int version = 0;
    PackageSection announced[packageLayout::sectionCount] = {};
    uint64_t bytesAnnounced = 0;
    uint64_t bytesReceived = 0;

    int currentSection = 0;          // 1..8 while a section's data is coming, else 0
    size_t reportsExpected = 0;
    size_t reportsReceived = 0;
    std::vector<uint8_t> currentData;

    SectionResult results[packageLayout::sectionCount];
    std::vector<std::string> problems;
    std::vector<uint8_t> lastAnswer;   // the input report last sent, for stale copies
    int workingSent = 0;
    bool finished = false;
    bool rejected = false;
};
