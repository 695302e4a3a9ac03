// What the hidraw source reads from outside the program: a device's report descriptor (any
// USB device can claim anything) and the device table (a file anyone with root may edit).
// Neither may read outside its input; the table's parse must say something about every line
// it does not take.
//
// Input: byte 0 bit 0 picks the reader; the rest is the descriptor or the table's text.
#include "devhid/DeviceTable.h"
#include "devhid/ReportDescriptor.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    // A copy of exactly the input's size, so that a read past it shows.
    const std::vector<uint8_t> rest (data + 1, data + size);

    if ((data[0] & 1) == 0)
    {
        const auto layout = devhid::readReportLayout (rest.data(), rest.size());
        if (! layout.numbered && layout.outputReportId != 0)
            std::abort();
        return 0;
    }

    std::vector<std::string> problems;
    const std::string text (rest.begin(), rest.end());
    const auto table = devhid::DeviceTable::parse (text, "fuzz.conf", problems);

    size_t lines = 0;
    for (size_t i = 0; i < text.size(); ++i)
        lines += text[i] == '\n' ? 1 : 0;
    if (! text.empty() && text.back() != '\n')
        ++lines;

    if (table.entries().size() + problems.size() > lines)
        std::abort();

    for (const auto& entry : table.entries())
        if (entry.deviceType < 0 || (entry.byProduct && entry.productName.empty()))
            std::abort();

    return 0;
}
