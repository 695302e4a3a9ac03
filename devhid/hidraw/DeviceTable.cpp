/*
 * Turns the text device table into an ordered list of entries and answers lookups against it. load
 * reads the whole file and hands the text to parse. parse cuts each line into words with
 * splitWords, turns the words into an Entry with parseLine, and keeps going past bad lines,
 * recording one message for each. typeOf and typeOfHidProduct both go through find, which walks
 * the entries in file order so the first match wins. Only typeOfHidProduct accepts a
 * manufacturer's name in front of a usb-product name.
 */
#include "devhid/hidraw/DeviceTable.h"

#include "devhid/DecimalText.h"

#include <fstream>
#include <limits>
#include <sstream>

namespace devhid
{
    namespace
    {
        // A line cut into words; a double-quoted word keeps its spaces and `#`. Everything
        // from a `#` outside quotes on is a comment. False with `error` set when a quote is
        // left open.
        bool splitWords (const std::string& line, std::vector<std::string>& words,
                         std::vector<bool>& quoted, std::string& error)
        {
            size_t i = 0;

            while (i < line.size())
            {
                const char c = line[i];

                // The \r is skipped so that a file with CRLF line ends, read in binary and split
                // by getline, still parses.
                if (c == ' ' || c == '\t' || c == '\r')
                {
                    ++i;
                    continue;
                }

                if (c == '#')
                    break;

                if (c == '"')
                {
                    const auto close = line.find ('"', i + 1);
                    if (close == std::string::npos)
                    {
                        error = "a quoted name is not closed";
                        return false;
                    }
                    // An empty pair of quotes gives an empty quoted word; parseLine rejects that
                    // for a product name.
                    words.push_back (line.substr (i + 1, close - i - 1));
                    quoted.push_back (true);
                    i = close + 1;
                    continue;
                }

                // A quote also ends an unquoted word, so ab"c d" gives the two words ab and c d.
                const auto end = line.find_first_of (" \t\r#\"", i);
                words.push_back (line.substr (i, end == std::string::npos ? std::string::npos : end - i));
                quoted.push_back (false);
                i = end == std::string::npos ? line.size() : end;
            }

            return true;
        }

        bool parseType (const std::string& text, int32_t& type)
        {
            uint32_t result = 0;
            // The limit passed is the largest int32_t, so the value fits the signed type and stays
            // apart from find's -1.
            if (! parseDecimal (text, (uint32_t) std::numeric_limits<int32_t>::max(), result))
                return false;

            type = (int32_t) result;
            return true;
        }

        // One line's entry; false with `error` set when the line is not one.
        bool parseLine (const std::vector<std::string>& words, const std::vector<bool>& quoted,
                        DeviceTable::Entry& entry, std::string& error)
        {
            // Needs at least one word; parse only calls this for lines that have some.
            if (words[0] == "usb")
            {
                // Checking for exactly three words here makes the later uses of quoted[1],
                // words[2] and quoted[2] in range.
                if (words.size() != 3)
                {
                    error = "expected: usb VID:PID TYPE";
                    return false;
                }

                // The split is at the first colon, so usb 046d:c216 3 gives vendor 0x046d and
                // product 0xc216, while 1:2:3 fails because 2:3 is not hexadecimal.
                const auto colon = words[1].find (':');
                if (quoted[1] || colon == std::string::npos
                    || ! parseHex16 (words[1].substr (0, colon), entry.vendor)
                    || ! parseHex16 (words[1].substr (colon + 1), entry.product))
                {
                    error = "'" + words[1] + "' is not a VID:PID of two hexadecimal numbers up to FFFF";
                    return false;
                }
            }
            else if (words[0] == "usb-product")
            {
                if (words.size() != 3 || ! quoted[1])
                {
                    error = "expected: usb-product \"NAME\" TYPE";
                    return false;
                }

                if (words[1].empty())
                {
                    error = "the product name is empty";
                    return false;
                }

                entry.byProduct = true;
                entry.productName = words[1];
            }
            else
            {
                error = "unknown kind '" + words[0] + "' (usb or usb-product)";
                return false;
            }

            // Both kinds reach this point with exactly three words, and the type must be unquoted.
            if (quoted[2] || ! parseType (words[2], entry.deviceType))
            {
                error = "'" + words[2] + "' is not a device type 0 to 2147483647";
                return false;
            }

            return true;
        }
    }

    DeviceTable DeviceTable::parse (const std::string& text, const std::string& fileName,
                                    std::vector<std::string>& problems)
    {
        DeviceTable table;
        std::istringstream lines (text);
        std::string line;
        // Counts every line, including blank and comment-only ones, so messages carry the file's
        // own line numbers.
        int number = 0;

        while (std::getline (lines, line))
        {
            ++number;
            std::vector<std::string> words;
            std::vector<bool> quoted;
            std::string error;
            Entry entry;

            // On an open quote `error` is set and the line falls through to the problem list, for
            // example devices.conf:7: a quoted name is not closed.
            if (splitWords (line, words, quoted, error) && words.empty())
                continue;

            if (error.empty() && parseLine (words, quoted, entry, error))
                table.lines.push_back (entry);
            else
                problems.push_back (fileName + ":" + std::to_string (number) + ": " + error);
        }

        return table;
    }

    DeviceTable DeviceTable::load (const std::string& path, std::vector<std::string>& problems)
    {
        std::ifstream file (path, std::ios::binary);

        if (! file)
        {
            problems.push_back (path + ": cannot be read");
            // Returns an empty table, so every lookup gives -1.
            return {};
        }

        std::ostringstream text;
        text << file.rdbuf();
        return parse (text.str(), path, problems);
    }

    int32_t DeviceTable::typeOf (uint16_t vendor, uint16_t product, const std::string& productName) const
    {
        return find (vendor, product, productName, false);
    }

    int32_t DeviceTable::typeOfHidProduct (uint16_t vendor, uint16_t product, const std::string& productString) const
    {
        return find (vendor, product, productString, true);
    }

    int32_t DeviceTable::find (uint16_t vendor, uint16_t product, const std::string& productName,
                               bool manufacturerFirst) const
    {
        for (const auto& entry : lines)
        {
            bool matches;

            // A usb line compares both ids; a usb-product line first tries an exact match of the
            // whole product string.
            if (! entry.byProduct)
                matches = entry.vendor == vendor && entry.product == product;
            else if (productName == entry.productName)
                matches = true;
            else
            {
                // "<manufacturer> NAME": a space and the whole name at the end, after a
                // manufacturer's name of at least one character.
                const auto& name = entry.productName;
                // With the entry name Pad, the product string Acme Pad matches: its size 8 is more
                // than 4, it ends in Pad, and index 4 holds the space. The string " Pad" fails
                // because no manufacturer's name comes before the space.
                matches = manufacturerFirst && productName.size() > name.size() + 1
                          && productName.compare (productName.size() - name.size(), name.size(), name) == 0
                          && productName[productName.size() - name.size() - 1] == ' ';
            }

            if (matches)
                return entry.deviceType;
        }

        // Parsed types are never negative, so -1 cannot be confused with a listed type.
        return -1;
    }

    bool parseHex16 (const std::string& text, uint16_t& value)
    {
        // At most four digits keeps the result within 0xFFFF, so the cast below loses nothing.
        if (text.empty() || text.size() > 4)
            return false;

        unsigned result = 0;

        for (const char c : text)
        {
            unsigned digit;
            if (c >= '0' && c <= '9')      digit = (unsigned) (c - '0');
            else if (c >= 'a' && c <= 'f') digit = (unsigned) (c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = (unsigned) (c - 'A' + 10);
            else return false;
            // C216 gives 12·4096 + 2·256 + 1·16 + 6 = 49686, which is 0xC216.
            result = result * 16 + digit;
        }

        value = (uint16_t) result;
        return true;
    }
}
