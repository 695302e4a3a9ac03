/*
 * Helpers for the Windows source that need no system calls: they check the report sizes from
 * HidP_GetCaps, build padded output frames with the report ID first, lower-case interface paths,
 * and read the USB ids from a path. The sizes here count the leading report-ID byte, so these
 * functions take one off or add one.
 */
#include "devhid/windows/HidReports.h"

#include "devhid/hidraw/DeviceTable.h"

#include <cstring>

namespace devhid::windows
{
    std::string unusableReportSizes (size_t inputLength, size_t outputLength)
    {
        const auto describe = [] (const char* kind, size_t length) -> std::string
        {
            if (length <= 1)
                return std::string ("no ") + kind + " report";
            // The lengths count the ID byte, so 65 passes as 64 bytes and 4098 fails as 4097.
            if (length - 1 > reportCapacity)
                return std::string (kind) + " reports of " + std::to_string (length - 1) + " bytes, more than "
                       + std::to_string (reportCapacity);
            return {};
        };

        auto reason = describe ("input", inputLength);
        const auto output = describe ("output", outputLength);

        // The separator goes in only when both parts say something.
        if (! reason.empty() && ! output.empty())
            reason += ", ";
        return reason + output;
    }

    std::vector<uint8_t> outputFrame (uint8_t reportId, const uint8_t* report, size_t size, size_t outputLength)
    {
        // The report must leave room for the ID byte: with an outputLength of 65, sizes 1 to 64
        // fit.
        if (report == nullptr || size == 0 || outputLength < 2 || size > outputLength - 1)
            return {};

        std::vector<uint8_t> frame (outputLength, 0);
        frame[0] = reportId;
        std::memcpy (frame.data() + 1, report, size);
        return frame;
    }

    std::wstring pathKey (const std::wstring& path)
    {
        std::wstring key (path);
        // Only ASCII A to Z is lowered; other letters stay as they are.
        for (auto& c : key)
            if (c >= L'A' && c <= L'Z')
                c = (wchar_t) (c - L'A' + L'a');
        return key;
    }

    bool idsFromPath (const std::wstring& path, uint16_t& vendor, uint16_t& product)
    {
        const auto key = pathKey (path);

        const auto hexAfter = [&key] (const wchar_t* label, uint16_t& value)
        {
            const auto at = key.find (label);
            // Four characters must follow the four-letter label, and the first match in the
            // lowered path is used.
            if (at == std::wstring::npos || at + 8 > key.size())
                return false;

            std::string digits;
            for (size_t i = at + 4; i < at + 8; ++i)
                digits += key[i] < 0x80 ? (char) key[i] : '?';
            return parseHex16 (digits, value);
        };

        uint16_t v = 0, p = 0;
        // vendor and product change only when both ids are read.
        if (! hexAfter (L"vid_", v) || ! hexAfter (L"pid_", p))
            return false;

        vendor = v;
        product = p;
        return true;
    }
}
