#include "i18n/FontStandIns_linux.h"

#include "i18n/FontLookup_linux.h"
#include "i18n/Languages.h"

#include <optional>

namespace fontStandIns
{
    namespace
    {
        // MS UI Gothic's line is 1.0 em, its ascent 0.86 em: ideographs 13 pixels at height 13.
        // Microsoft YaHei's and Malgun Gothic's lines are about 1.3 em.
        constexpr WindowsFamily msUiGothic     { "MS UI Gothic",    { 1.0f,  0.86f } };
        constexpr WindowsFamily microsoftYaHei { "Microsoft YaHei", { 1.32f, 1.058f } };
        constexpr WindowsFamily malgunGothic   { "Malgun Gothic",   { 1.33f, 1.079f } };

        // Each is drawn with the glyph forms of its region, and with the line of the Windows
        // family of its language. For Japanese, IPAPGothic (fonts-ipafont-gothic) comes
        // first: its kana are proportional as MS UI Gothic's are, so the Japanese
        // instructions keep their lines at MS UI Gothic's size, where Noto Sans CJK's
        // full-width kana would run wider.
        const CjkStandIn cjkStandIns[] = {
            { simplifiedChinese,  microsoftYaHei, { "Noto Sans CJK SC", "Source Han Sans SC", "Source Han Sans CN" } },
            { traditionalChinese, microsoftYaHei, { "Noto Sans CJK TC", "Source Han Sans TC", "Source Han Sans TW",
                                                    "Noto Sans CJK HK", "Source Han Sans HK" } },
            { korean,             malgunGothic,   { "Noto Sans CJK KR", "Source Han Sans KR", "Source Han Sans K" } },
            { japanese,           msUiGothic,     { "IPAPGothic", "Noto Sans CJK JP", "Source Han Sans JP", "Source Han Sans" } },
        };

        // Latin stand-ins for "Arial", by preference.
        const char* const latinStandIns[] = { "Liberation Sans", "Arimo", "DejaVu Sans" };

        struct LatinStandIn
        {
            std::optional<juce::String> family;
            std::optional<float> capitalShare;
        };

        LatinStandIn& latinStandIn()
        {
            static LatinStandIn standIn;
            return standIn;
        }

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

        bool isInstalledCjkFamily (const juce::String& family)
        {
            return standInOfFamily (family) != nullptr && fontLookup::locateFace (family, false).has_value();
        }

        juce::String firstInstalled (const CjkStandIn& standIn)
        {
            for (auto* family : standIn.families)
                if (fontLookup::locateFace (family, false).has_value())
                    return family;

            return {};
        }

        // The installed stand-in for "Arial", found once.
        juce::String latinFamily()
        {
            auto& standIn = latinStandIn();

            if (! standIn.family.has_value())
            {
                standIn.family = juce::String();

                for (auto* family : latinStandIns)
                {
                    if (fontLookup::knownToJuce (family))
                    {
                        standIn.family = family;
                        break;
                    }
                }
            }

            return *standIn.family;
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
    }

    const CjkStandIn* standInOfFamily (const juce::String& family)
    {
        for (const auto& standIn : cjkStandIns)
            for (auto* candidate : standIn.families)
                if (family == candidate)
                    return &standIn;

        return nullptr;
    }

    juce::String chooseFamily (const juce::String& fontName, int language)
    {
        if (isPlaceholder (fontName) || isInstalledCjkFamily (fontName)
            || (fontName.isNotEmpty() && fontLookup::knownToJuce (fontName)))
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

    void startJuceFontListWithLatinStandIn()
    {
        for (auto* family : latinStandIns)
            if (fontLookup::startJuceFontListWith (family))
                return;
    }

    float latinCapitalShare()
    {
        auto& standIn = latinStandIn();

        if (! standIn.capitalShare.has_value())
        {
            const auto family = latinFamily();
            standIn.capitalShare = family.isEmpty() ? 0.0f
                                                    : capitalShare (juce::Font (family, 100.0f, juce::Font::plain));
        }

        return *standIn.capitalShare;
    }

    void forgetLatinStandIn()
    {
        latinStandIn() = {};
    }

    bool isPlaceholder (const juce::String& name)
    {
        return name == juce::Font::getDefaultSansSerifFontName()
            || name == juce::Font::getDefaultSerifFontName()
            || name == juce::Font::getDefaultMonospacedFontName();
    }
}
