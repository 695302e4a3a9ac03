/*
 * Hands out the text resources compiled into the program: the common one straight from BinaryData,
 * and each language's one found by the file name in its table row. The language table is built on
 * the first call of languages() and kept for the rest of the run.
 */
#include "i18n/TextResources.h"

#include "i18n/Languages.h"

#include "BinaryData.h"

#include <array>
#include <cstring>

namespace
{
    // The compiled-in resource made from `fileName`; empty when there is none.
    TextResource resourceFromFile (const char* fileName)
    {
        // A linear search over the compiled-in resources by their original file names; a row whose
        // file is not among them gets the empty resource (null data, size 0).
        for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        {
            if (std::strcmp (BinaryData::originalFilenames[i], fileName) == 0)
            {
                TextResource resource;
                resource.data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], resource.size);
                return resource;
            }
        }

        return {};
    }
}

namespace textResources
{
    TextResource common()
    {
        return { BinaryData::common_txt, BinaryData::common_txtSize };
    }

    const TextResource* languages()
    {
        static const auto table = []
        {
            std::array<TextResource, languageCount> resources;

            for (const auto& row : languageTable)
                resources[(size_t) row.language] = resourceFromFile (row.textResource);

            return resources;
        }();

        return table.data();
    }

    TextResource language (int languageIndex)
    {
        // languageRow rejects anything outside 0..11 (for example -1 or 12), so such an index
        // gives an empty resource instead of reading past the table.
        if (languageRow (languageIndex) == nullptr)
            return {};

        return languages()[languageIndex];
    }
}
