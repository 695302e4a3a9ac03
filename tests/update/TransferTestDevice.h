#pragma once

// For the transfer's tests: the virtual controller answering at once, a package fixture on
// disk, and the path of the reports sent.

#include "update/FirmwareTransfer.h"
#include "update/PackageWriter.h"
#include "update/ReportProtocol.h"
#include "update/UpdatePackage.h"
#include "tools/devsim/VirtualController.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace transferTest
{
    struct Reply
    {
        uint8_t code = 0;
        uint8_t value = 0;
    };

    inline std::vector<uint8_t> pattern (size_t count, uint8_t seed)
    {
        std::vector<uint8_t> bytes (count);

        for (size_t i = 0; i < count; ++i)
            bytes[i] = (uint8_t) (seed + i * 7 + (i >> 8));

        return bytes;
    }

    // A package written by the one package writer into a file of its own, and read back by
    // the updater's reader, as the program does before it starts the transfer.
    struct PackageOnDisk
    {
        explicit PackageOnDisk (std::vector<PackageSectionSource> sectionSources, int versionDigits = 123)
            : sources (std::move (sectionSources))
        {
            bytes = writeUpdatePackage (versionDigits, sources);
            EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

            package = readUpdatePackage (file, packageLayout::signature).package;
            EXPECT_TRUE (package.valid);
        }

        // Offset of section k's data within `bytes`.
        size_t dataFileOffset (int k) const   { return (size_t) sectionDataFileOffset (package.sections, k); }

        void rewrite() const                  { EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size())); }

        std::vector<PackageSectionSource> sources;
        std::vector<uint8_t> bytes;
        juce::TemporaryFile temporary { ".upd" };
        juce::File file = temporary.getFile();
        UpdatePackage package;
    };

    // The controller that kvx-devsim plays, answering each report at once. Configure its
    // options before the first report; by default it answers the first status query with
    // `finished`.
    class Controller
    {
    public:
        Controller() { options.workingAnswers = 0; }

        VirtualControllerOptions options;

        Reply answer (const reportProtocol::OutputReport& report)
        {
            if (! model)
                model.emplace (options, [] (const std::string&) {});

            const auto answer = model->handle (report.data(), report.size());
            return { answer.code, answer.value };
        }

    private:
        std::optional<VirtualController> model;
    };

    // The payloads of the data reports sent for section `number` (1..8), back to back, as
    // the controller received them: padding included.
    inline std::vector<uint8_t> sentData (const std::vector<reportProtocol::OutputReport>& sent, int number)
    {
        std::vector<uint8_t> data;

        for (const auto& report : sent)
            if (report[0] == reportProtocol::sectionData && report[reportProtocol::sectionNumberOffset] == number)
                data.insert (data.end(), report.begin() + (long) reportProtocol::dataOffsetInReport, report.end());

        return data;
    }

    // "H S1 D1 D1 Q": the reports in the order sent, by command and section number.
    inline std::string pathOf (const std::vector<reportProtocol::OutputReport>& sent)
    {
        std::string path;

        for (const auto& report : sent)
        {
            if (! path.empty())
                path += ' ';

            switch (report[0])
            {
                case reportProtocol::updateHeader: path += "H"; break;
                case reportProtocol::sectionStart: path += "S" + std::to_string (report[reportProtocol::sectionNumberOffset]); break;
                case reportProtocol::sectionData:  path += "D" + std::to_string (report[reportProtocol::sectionNumberOffset]); break;
                case reportProtocol::statusQuery:  path += "Q"; break;
                default:                           path += "?"; break;
            }
        }

        return path;
    }
}
