#include "update/FirmwareTransfer.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

// The reports, the answers and the data reports' sizes, as the protocol declares them;
// the screen states posted come from update/ScreenState.h.
using reportProtocol::OutputReport, reportProtocol::makeUpdateHeader, reportProtocol::makeSectionStart,
      reportProtocol::makeSectionData, reportProtocol::makeStatusQuery;
using reportProtocol::answerName, reportProtocol::noAnswer, reportProtocol::headerAccepted,
      reportProtocol::proceed, reportProtocol::sectionEnd, reportProtocol::sectionEndAlt,
      reportProtocol::working, reportProtocol::finished;
using reportProtocol::dataReportCount, reportProtocol::dataBytesPerReport, reportProtocol::dataPadding;

namespace
{
    struct Answer
    {
        bool arrived = false;
        uint8_t code = 0;
        uint8_t value = 0;
        int timeoutMs = 0;
    };

    // Every step is the same: one report out, then one answer awaited.
    Answer exchange (TransferLink& link, const OutputReport& report, int timeoutMs)
    {
        link.sendReport (report.data(), report.size());

        Answer answer;
        answer.timeoutMs = timeoutMs;
        answer.arrived = link.awaitAnswer (timeoutMs, answer.code, answer.value);
        return answer;
    }

    // "section 3, data report 17: answer 0xFD (rejected), expected proceed": the code as it
    // came and its name in the protocol, so that a line from the field needs no table.
    std::string refused (const std::string& step, const Answer& answer, const std::string& expected)
    {
        if (! answer.arrived)
            return step + ": no answer within " + std::to_string (answer.timeoutMs) + " ms";

        char code[8];
        std::snprintf (code, sizeof (code), "0x%02X", (unsigned) answer.code);
        const char* const name = answerName (answer.code);
        const std::string named = name == nullptr ? "unknown"
                                : answer.code == noAnswer ? std::string (name) + ": a device change or a quit"
                                : name;
        return step + ": answer " + code + " (" + named + "), expected " + expected;
    }

    std::string either (uint8_t one, uint8_t other)
    {
        return std::string (answerName (one)) + " or " + answerName (other);
    }

    std::string sectionStep (int number)
    {
        return "section " + std::to_string (number);
    }

    TransferOutcome finish (TransferLink& link, std::string reason)
    {
        const bool success = reason.empty();
        link.postState (success ? updateDone : updateFailed);
        return { success, std::move (reason) };
    }

    // The header carries the payload size and each length in 24 bits; a larger value would
    // reach the controller cut short, so such a package is not announced at all. Empty when
    // the package can be announced.
    std::string whyNotAnnounced (const UpdatePackage& package)
    {
        if (package.payloadSize <= 0)
            return "package: payload size " + std::to_string (package.payloadSize) + ", nothing to send";

        const auto beyond = [] (const std::string& what, uint32_t size)
        {
            return what + " " + std::to_string (size) + " does not fit the header's 24 bits";
        };

        if ((uint32_t) package.payloadSize > packageLayout::largestPayloadSize)
            return beyond ("package: payload size", (uint32_t) package.payloadSize);

        for (int k = 0; k < packageLayout::sectionCount; ++k)
        {
            const auto& section = package.sections[k];

            if (section.enabled && section.length > packageLayout::largestPayloadSize)
                return beyond (sectionStep (k + 1) + ": length", section.length);
        }

        return {};
    }

    // One section's data, read again from the package file. The buffer holds whole reports'
    // worth, filled with dataPadding first, so the last data report never reaches past it.
    class SectionData
    {
    public:
        // Empty when the section's data is in the buffer; otherwise why not: the buffer
        // cannot be obtained, the file cannot be opened, or the bytes read are fewer than
        // the section's length or fail its recorded CRC (the file has changed since it was
        // checked).
        std::string read (const juce::File& packageFile, const PackageSection* sections, int k)
        {
            const auto& section = sections[k];
            const auto size = dataReportCount (section.length) * dataBytesPerReport;

            if (size > 0)
            {
                buffer.allocate (size, false);

                if (buffer == nullptr)
                    return "no memory for its data";

                std::memset (buffer, dataPadding, size);
            }

            juce::FileInputStream stream (packageFile);

            if (! stream.openedOk())
                return "the package file cannot be opened";

            if (section.length == 0)
                return {};

            if (! stream.setPosition ((juce::int64) sectionDataFileOffset (sections, k)))
                return "the package file cannot be read at its data";

            size_t bytesRead = 0;

            while (bytesRead < section.length)
            {
                const auto chunk = std::min<size_t> (section.length - bytesRead, packageLayout::fileReadChunkSize);
                const auto got = stream.read (buffer + bytesRead, (int) chunk);

                if (got <= 0)
                    break;

                bytesRead += (size_t) got;
            }

            if (bytesRead != section.length)
                return "the package file holds " + std::to_string (bytesRead) + " of its "
                     + std::to_string (section.length) + " bytes";

            if (packageCrc (buffer, section.length) != section.crc)
                return "its data no longer matches its CRC";

            return {};
        }

        const uint8_t* report (size_t j) const   { return buffer + j * dataBytesPerReport; }

    private:
        juce::HeapBlock<uint8_t> buffer;
    };

    // Sends every enabled section. Stops at the first failure, which leads to the status
    // phase, and returns its reason; a section the controller declines is left out without
    // failing. Empty when every section went through.
    std::string sendSections (const UpdatePackage& package, const juce::File& packageFile,
                              TransferLink& link, const TransferTimeouts& timeouts)
    {
        for (int k = 0; k < packageLayout::sectionCount; ++k)
        {
            const auto& section = package.sections[k];
            const int number = k + 1;
            SectionData data;

            const auto unread = data.read (packageFile, package.sections, k);

            if (! unread.empty())
                return sectionStep (number) + ": " + unread;

            if (! section.enabled)
                continue;

            const auto start = exchange (link, makeSectionStart (number), timeouts.commandMs);

            // Zeroed by a device change or a quit: no answer from the controller, a failure.
            if (! start.arrived || start.code == noAnswer)
                return refused (sectionStep (number) + " start", start, answerName (proceed));

            // Any answer of the controller's other than proceed declines the section: it is
            // left out, which is not a failure.
            if (start.code != proceed)
                continue;

            const auto reports = dataReportCount (section.length);

            for (size_t j = 0; j < reports; ++j)
            {
                // The percent of a data answer shows when the next data report goes out.
                link.setProgress (link.deviceProgress / 100.0);

                const auto answer = exchange (link, makeSectionData (number, data.report (j)),
                                              timeouts.dataMs);

                const bool last = j == reports - 1;
                const bool expected = last ? (answer.code == sectionEnd || answer.code == sectionEndAlt)
                                           : answer.code == proceed;

                if (! answer.arrived || ! expected)
                    return refused (sectionStep (number) + ", data report " + std::to_string (j + 1),
                                    answer, last ? either (sectionEnd, sectionEndAlt) : answerName (proceed));

                link.deviceProgress = answer.value;
            }
        }

        return {};
    }

    // Polls until the controller has written the firmware. `working` asks again after the
    // pause; only `finished` ends it well. Empty then, else the reason.
    std::string runStatusPhase (TransferLink& link, const TransferTimeouts& timeouts)
    {
        for (int query = 1;; ++query)
        {
            const auto answer = exchange (link, makeStatusQuery(), timeouts.commandMs);

            if (! answer.arrived || (answer.code != finished && answer.code != working))
                return refused ("status query " + std::to_string (query), answer, either (working, finished));

            link.setProgress (answer.value / 100.0);
            link.pause (timeouts.statusPauseMs);

            if (answer.code == finished)
                return {};
        }
    }
}

TransferOutcome runFirmwareTransfer (const UpdatePackage& package, const juce::File& packageFile,
                                     TransferLink& link, const TransferTimeouts& timeouts)
{
    // Posted before the first report, so that the screen shows the transfer before any answer.
    link.postState (updating);
    link.setProgress (0.0);

    if (auto unannounced = whyNotAnnounced (package); ! unannounced.empty())
        return finish (link, std::move (unannounced));

    const auto header = exchange (link, makeUpdateHeader (package), timeouts.commandMs);

    // A header that is not accepted ends at once, without the status phase.
    if (! header.arrived || header.code != headerAccepted)
        return finish (link, refused ("header", header, answerName (headerAccepted)));

    const auto unsent = sendSections (package, packageFile, link, timeouts);

    // Reached after every section failure too; a `finished` then does not make it a success,
    // and the section's failure is the reason given.
    const auto unwritten = runStatusPhase (link, timeouts);

    return finish (link, unsent.empty() ? unwritten : unsent);
}
