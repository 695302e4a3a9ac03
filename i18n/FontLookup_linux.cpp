/*
 * Finds through fontconfig the file and collection index of one face of a family, and keeps JUCE's
 * list of typeface names in step with the folders JUCE has read. Every fontconfig answer is kept
 * for the process, misses included. startJuceFontListWith makes the list from a single folder by
 * way of JUCE_FONT_PATH. knownToJuce makes it from JUCE's own folders when no list was started,
 * then scans the folder of a family it lacks and remakes the list. forgetJuceFontList drops both
 * the list and the folders, so the next call starts afresh.
 */
#include "i18n/FontLookup_linux.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <map>
#include <set>

namespace fontLookup
{
    namespace
    {
        std::optional<FaceLocation> askFontconfig (const juce::String& family, bool bold)
        {
            // Loaded on the first call and kept for the process; if loading fails, every call
            // returns nothing without trying again.
            static FcConfig* const config = FcInitLoadConfigAndFonts();

            if (config == nullptr)
                return std::nullopt;

            auto* pattern = FcPatternCreate();
            FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> (family.toRawUTF8()));
            FcPatternAddInteger (pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
            FcPatternAddInteger (pattern, FC_SLANT, FC_SLANT_ROMAN);
            // Both substitution steps fill in the properties that FcFontMatch expects a pattern to
            // have before matching.
            FcConfigSubstitute (config, pattern, FcMatchPattern);
            FcDefaultSubstitute (pattern);

            FcResult result = FcResultNoMatch;
            auto* match = FcFontMatch (config, pattern, &result);
            FcPatternDestroy (pattern);

            if (match == nullptr)
                return std::nullopt;

            std::optional<FaceLocation> location;
            FcChar8* name = nullptr;
            bool sameFamily = false;

            // fontconfig always answers with some font: it must carry the family asked for.
            for (int i = 0; FcPatternGetString (match, FC_FAMILY, i, &name) == FcResultMatch; ++i)
                sameFamily = sameFamily || family == juce::String::fromUTF8 (reinterpret_cast<const char*> (name));

            FcChar8* file = nullptr;
            int index = 0;

            // A match in a substitute family yields no location.
            if (sameFamily && FcPatternGetString (match, FC_FILE, 0, &file) == FcResultMatch)
            {
                // A match without an index leaves 0, the file's first face.
                FcPatternGetInteger (match, FC_INDEX, 0, &index);
                location = FaceLocation { juce::String::fromUTF8 (reinterpret_cast<const char*> (file)), index };
            }

            FcPatternDestroy (match);
            return location;
        }

        // JUCE's list as this code last made it: families is empty until a list is made, and
        // folders records what has been taken in, so that each folder is scanned once.
        struct JuceFontList
        {
            std::optional<juce::StringArray> families;  // the families JUCE has read
            std::set<juce::String> folders;             // the folders it has read them from
        };

        JuceFontList& juceFontList()
        {
            static JuceFontList list;
            return list;
        }

        juce::String folderOf (const FaceLocation& location)
        {
            // Example: /usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf gives
            // /usr/share/fonts/truetype/liberation.
            return juce::File (location.file).getParentDirectory().getFullPathName();
        }
    }

    std::optional<FaceLocation> locateFace (const juce::String& family, bool bold)
    {
        // Keyed by family and weight, for example "Noto Sans CJK SC/bold"; a miss is stored as an
        // empty optional, so fontconfig is asked once per key.
        static std::map<juce::String, std::optional<FaceLocation>> located;
        const auto key = family + (bold ? "/bold" : "/regular");

        if (const auto known = located.find (key); known != located.end())
            return known->second;

        return located[key] = askFontconfig (family, bold);
    }

    bool startJuceFontListWith (const juce::String& family)
    {
        // With a path the user has set, JUCE reads its own folders, so nothing is touched here.
        if (juce::SystemStats::getEnvironmentVariable ("JUCE_FONT_PATH", {}).isNotEmpty())
            return true;

        const auto location = locateFace (family, false);

        if (! location.has_value())
            return false;

        auto& list = juceFontList();
        const auto folder = folderOf (*location);

        // JUCE reads the variable only while it makes its list, here and now.
        setenv ("JUCE_FONT_PATH", folder.toRawUTF8(), 1);
        list.families = juce::Font::findAllTypefaceNames();
        // Removed straight after, so that no later list JUCE makes is limited to this folder.
        unsetenv ("JUCE_FONT_PATH");

        // Recorded so that knownToJuce does not scan this folder again.
        list.folders.insert (folder);
        return true;
    }

    bool knownToJuce (const juce::String& family)
    {
        auto& list = juceFontList();

        if (! list.families.has_value())
            list.families = juce::Font::findAllTypefaceNames();

        if (list.families->contains (family))
            return true;

        if (const auto location = locateFace (family, false))
        {
            const auto folder = folderOf (*location);

            // insert reports a folder as new only once, so a family missing from a folder that was
            // already scanned gives false without another scan.
            if (list.folders.insert (folder).second)
            {
                juce::Typeface::scanFolderForFonts (juce::File (folder));
                list.families = juce::Font::findAllTypefaceNames();
            }
        }

        return list.families->contains (family);
    }

    void forgetJuceFontList()
    {
        auto& list = juceFontList();
        // With the list reset, the next knownToJuce reads all of JUCE's folders.
        list.families.reset();
        list.folders.clear();
    }
}
