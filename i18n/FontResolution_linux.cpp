#include "i18n/FontResolution.h"

#include "i18n/CjkTypeface.h"
#include "i18n/Languages.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>

namespace
{
    // How the Windows families of the text resources lay out a line (ascent plus descent,
    // and ascent, in ems): the sizes the screens were drawn at.
    struct WindowsFamily
    {
        const char* name;
        WindowsLine line;
    };

    // MS UI Gothic's line is 1.0 em, its ascent 0.86 em: ideographs 13 pixels at height 13.
    // Microsoft YaHei's and Malgun Gothic's lines are about 1.3 em.
    constexpr WindowsFamily msUiGothic     { "MS UI Gothic",    { 1.0f,  0.86f } };
    constexpr WindowsFamily microsoftYaHei { "Microsoft YaHei", { 1.32f, 1.058f } };
    constexpr WindowsFamily malgunGothic   { "Malgun Gothic",   { 1.33f, 1.079f } };

    // Installed families that stand in for a CJK Windows family, by preference. Each is
    // drawn with the glyph forms of its region, and with the line of the Windows family
    // of its language. For Japanese, IPAPGothic (fonts-ipafont-gothic) comes first: its
    // kana are proportional as MS UI Gothic's are, so the Japanese instructions keep
    // their lines at MS UI Gothic's size, where Noto Sans CJK's full-width kana would
    // run wider.
    struct CjkStandIn
    {
        int language;
        const WindowsFamily& windowsFamily;
        std::initializer_list<const char*> families;
    };

    const CjkStandIn cjkStandIns[] = {
        { simplifiedChinese,  microsoftYaHei, { "Noto Sans CJK SC", "Source Han Sans SC", "Source Han Sans CN" } },
        { traditionalChinese, microsoftYaHei, { "Noto Sans CJK TC", "Source Han Sans TC", "Source Han Sans TW",
                                                "Noto Sans CJK HK", "Source Han Sans HK" } },
        { korean,             malgunGothic,   { "Noto Sans CJK KR", "Source Han Sans KR", "Source Han Sans K" } },
        { japanese,           msUiGothic,     { "IPAPGothic", "Noto Sans CJK JP", "Source Han Sans JP", "Source Han Sans" } },
    };

    // Latin stand-ins for "Arial", by preference.
    const char* const latinStandIns[] = { "Liberation Sans", "Arimo", "DejaVu Sans" };

    const CjkStandIn* standInForLanguage (int language)
    {
        for (const auto& standIn : cjkStandIns)
            if (standIn.language == language)
                return &standIn;

        return nullptr;
    }

    const CjkStandIn* standInForWindowsFamily (const juce::String& name)
    {
        for (const auto& standIn : cjkStandIns)
            if (name == standIn.windowsFamily.name)
                return &standIn;

        return nullptr;
    }

    const CjkStandIn* standInOfFamily (const juce::String& family)
    {
        for (const auto& standIn : cjkStandIns)
            for (auto* candidate : standIn.families)
                if (family == candidate)
                    return &standIn;

        return nullptr;
    }

    struct FaceLocation
    {
        juce::String file;
        int index = 0;
    };

    // Where fontconfig has the face of exactly this family; nothing when it has not.
    std::optional<FaceLocation> locateFace (const juce::String& family, bool bold)
    {
        static FcConfig* const config = FcInitLoadConfigAndFonts();

        if (config == nullptr)
            return std::nullopt;

        auto* pattern = FcPatternCreate();
        FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> (family.toRawUTF8()));
        FcPatternAddInteger (pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger (pattern, FC_SLANT, FC_SLANT_ROMAN);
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

        if (sameFamily && FcPatternGetString (match, FC_FILE, 0, &file) == FcResultMatch)
        {
            FcPatternGetInteger (match, FC_INDEX, 0, &index);
            location = FaceLocation { juce::String::fromUTF8 (reinterpret_cast<const char*> (file)), index };
        }

        FcPatternDestroy (match);
        return location;
    }

    // The height of a capital letter as a share of the font's height.
    float capitalShare (const juce::Font& font)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, "H", 0.0f, 0.0f);

        juce::Path outline;
        if (glyphs.getNumGlyphs() > 0)
            glyphs.getGlyph (0).createPath (outline);

        return font.getHeight() > 0.0f ? outline.getBounds().getHeight() / font.getHeight() : 0.0f;
    }

    class FontLookAndFeel;

    struct FontState
    {
        FontLookAndFeel* look = nullptr;
        std::map<juce::String, juce::String> resolved;
        std::map<juce::String, std::optional<FaceLocation>> located;
        juce::String defaultSans;               // a CJK family while a CJK language is current
        std::optional<juce::String> latinFamily;
        std::optional<float> latinCapitalShare;
        std::optional<juce::StringArray> juceFamilies;  // the families JUCE has read
        std::set<juce::String> juceFolders;             // the folders it has read them from
    };

    FontState& fontState()
    {
        static FontState state;
        return state;
    }

    std::optional<FaceLocation> locateCached (const juce::String& family, bool bold)
    {
        auto& located = fontState().located;
        const auto key = family + (bold ? "/bold" : "/regular");

        if (const auto known = located.find (key); known != located.end())
            return known->second;

        return located[key] = locateFace (family, bold);
    }

    bool isInstalledCjkFamily (const juce::String& family)
    {
        return standInOfFamily (family) != nullptr && locateCached (family, false).has_value();
    }

    // JUCE learns the installed typefaces by opening every font file in the system's font
    // folders the first time a text is drawn; with a usual desktop's fonts that is most of
    // the program's start. So JUCE reads the folder of the Latin stand-in alone at first
    // (the CJK faces come from fontconfig, CjkTypeface); any other family is found through
    // fontconfig the first time it is asked for, and JUCE reads its folder then.
    void startJuceFontListInLatinFolder()
    {
        auto& state = fontState();

        // Folders the user has chosen for JUCE are left to it.
        if (juce::SystemStats::getEnvironmentVariable ("JUCE_FONT_PATH", {}).isNotEmpty())
            return;

        for (auto* family : latinStandIns)
        {
            if (const auto location = locateCached (family, false))
            {
                const auto folder = juce::File (location->file).getParentDirectory().getFullPathName();

                // JUCE reads the variable only while it makes its list, here and now.
                setenv ("JUCE_FONT_PATH", folder.toRawUTF8(), 1);
                state.juceFamilies = juce::Font::findAllTypefaceNames();
                unsetenv ("JUCE_FONT_PATH");

                state.juceFolders.insert (folder);
                return;
            }
        }
    }

    // Whether JUCE can draw `family`: after reading the folder in which fontconfig has it,
    // if JUCE has not read that yet.
    bool knownToJuce (const juce::String& family)
    {
        auto& state = fontState();

        if (! state.juceFamilies.has_value())
            state.juceFamilies = juce::Font::findAllTypefaceNames();

        if (state.juceFamilies->contains (family))
            return true;

        if (const auto location = locateCached (family, false))
        {
            const auto folder = juce::File (location->file).getParentDirectory();

            if (state.juceFolders.insert (folder.getFullPathName()).second)
            {
                juce::Typeface::scanFolderForFonts (folder);
                state.juceFamilies = juce::Font::findAllTypefaceNames();
            }
        }

        return state.juceFamilies->contains (family);
    }

    // The installed stand-in for "Arial", found once.
    juce::String latinFamily()
    {
        auto& state = fontState();

        if (! state.latinFamily.has_value())
        {
            state.latinFamily = juce::String();

            for (auto* family : latinStandIns)
            {
                if (knownToJuce (family))
                {
                    state.latinFamily = family;
                    break;
                }
            }
        }

        return *state.latinFamily;
    }

    float latinCapitalShare()
    {
        auto& state = fontState();

        if (! state.latinCapitalShare.has_value())
        {
            const auto family = latinFamily();
            state.latinCapitalShare = family.isEmpty() ? 0.0f
                                                       : capitalShare (juce::Font (family, 100.0f, juce::Font::plain));
        }

        return *state.latinCapitalShare;
    }

    bool isPlaceholder (const juce::String& name)
    {
        return name == juce::Font::getDefaultSansSerifFontName()
            || name == juce::Font::getDefaultSerifFontName()
            || name == juce::Font::getDefaultMonospacedFontName();
    }

    // The process's default look-and-feel, which JUCE asks for every typeface it needs: the
    // CJK stand-ins come from here, each as the face that fontconfig has for it, laid out
    // as the Windows family of its language. Everything else is JUCE's own.
    class FontLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override
        {
            auto family = font.getTypefaceName();

            if (family == juce::Font::getDefaultSansSerifFontName() && fontState().defaultSans.isNotEmpty())
                family = fontState().defaultSans;

            if (const auto* standIn = standInOfFamily (family))
            {
                const bool bold = font.getTypefaceStyle().containsIgnoreCase ("Bold");

                if (const auto location = locateCached (family, bold))
                    if (auto face = CjkTypeface::open (family, bold, location->file, location->index,
                                                       standIn->windowsFamily.line, latinCapitalShare()))
                        return face;
            }
            else if (! isPlaceholder (family))
            {
                knownToJuce (family);
            }

            return juce::LookAndFeel_V4::getTypefaceForFont (font);
        }
    };

    FontLookAndFeel& fontLookAndFeel()
    {
        // Made after JUCE's own default look-and-feel, so that it goes before JUCE's count
        // of live look-and-feels is checked at exit.
        juce::LookAndFeel::getDefaultLookAndFeel();
        static FontLookAndFeel look;
        return look;
    }

    juce::String firstInstalled (const CjkStandIn& standIn)
    {
        for (auto* family : standIn.families)
            if (locateCached (family, false).has_value())
                return family;

        return {};
    }

    juce::String resolve (const juce::String& fontName, int language)
    {
        if (isPlaceholder (fontName) || isInstalledCjkFamily (fontName)
            || (fontName.isNotEmpty() && knownToJuce (fontName)))
            return fontName;

        if (fontName == "Arial")
            if (auto latin = latinFamily(); latin.isNotEmpty())
                return latin;

        // The same Windows family stands for both Chinese languages: the language decides
        // between the Simplified and the Traditional glyph forms.
        if (const auto* standIn = standInForWindowsFamily (fontName))
        {
            const auto* forLanguage = standInForLanguage (language);

            if (forLanguage != nullptr && &forLanguage->windowsFamily == &standIn->windowsFamily)
                standIn = forLanguage;

            if (auto cjk = firstInstalled (*standIn); cjk.isNotEmpty())
                return cjk;
        }

        // Any other name: a family that draws all twelve languages.
        for (const auto& standIn : cjkStandIns)
            if (auto cjk = firstInstalled (standIn); cjk.isNotEmpty())
                return cjk;

        return juce::Font::getDefaultSansSerifFontName();
    }

    void ensurePrepared()
    {
        auto& state = fontState();

        if (state.look == nullptr || &juce::LookAndFeel::getDefaultLookAndFeel() != state.look)
            prepareFonts();
    }
}

void prepareFonts()
{
    auto& state = fontState();
    state.look = &fontLookAndFeel();
    juce::LookAndFeel::setDefaultLookAndFeel (state.look);

    state.resolved.clear();
    state.latinFamily.reset();
    state.latinCapitalShare.reset();
    state.juceFamilies.reset();
    state.juceFolders.clear();
    startJuceFontListInLatinFolder();
    state.defaultSans = {};
    state.look->setDefaultSansSerifTypefaceName ({});
    juce::Typeface::clearTypefaceCache();
}

juce::String resolveFontName (const juce::String& fontName, int language)
{
    ensurePrepared();

    auto& resolved = fontState().resolved;
    const auto key = fontName + "\n" + juce::String (language);

    if (const auto known = resolved.find (key); known != resolved.end())
        return known->second;

    return resolved[key] = resolve (fontName, language);
}

void setLanguageFallback (const juce::String& family)
{
    ensurePrepared();
    juce::Font::setFallbackFontName (family);

    // Linux has no per-glyph fallback: the default sans-serif typeface (the chooser's face)
    // becomes the CJK family itself while a CJK language is current.
    auto& state = fontState();
    const auto defaultSans = standInOfFamily (family) != nullptr ? family : juce::String();

    if (defaultSans == state.defaultSans)
        return;

    state.defaultSans = defaultSans;
    state.look->setDefaultSansSerifTypefaceName (defaultSans);
    juce::Typeface::clearTypefaceCache();

    // A font that has already been drawn keeps the typeface it found (the chooser's face
    // would show the new language's name in the old one, as boxes): the windows' controls
    // take their fonts anew.
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i))
            window->sendLookAndFeelChange();
}

juce::Font withFallbackForText (const juce::Font& font, const juce::String& text)
{
    const auto fallback = juce::Font::getFallbackFontName();

    if (standInOfFamily (fallback) == nullptr)
        return font;

    bool hasCjk = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty() && ! hasCjk;)
        hasCjk = isCjkCharacter (p.getAndAdvance());

    if (! hasCjk)
        return font;

    // The system's glyph fallback draws borrowed glyphs at the em of the font's own
    // letters; the CJK face draws its Latin letters at that em already.
    auto shown = font;
    shown.setTypefaceName (fallback);

    if (auto* face = dynamic_cast<CjkTypeface*> (shown.getTypefacePtr().get()))
        shown.setHeight (font.getHeight() * face->getLatinEmShare() / face->getCjkEmShare());

    return shown;
}
