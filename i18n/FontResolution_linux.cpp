#include "i18n/FontResolution.h"

#include "i18n/CjkTypeface.h"
#include "i18n/FontLookup_linux.h"
#include "i18n/FontStandIns_linux.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

// The typefaces JUCE draws with: the look-and-feel that supplies the CJK stand-ins, the
// default sans-serif typeface that stands in for the system's glyph fallback, and the
// answers of resolveFontName. Which family stands in for a name is fontStandIns' choice.
namespace
{
    using fontStandIns::standInOfFamily;

    struct FontState
    {
        std::map<juce::String, juce::String> resolved;
        juce::String defaultSans;               // a CJK family while a CJK language is current
    };

    FontState& fontState()
    {
        static FontState state;
        return state;
    }

    // The process's default look-and-feel once prepareFonts has run; JUCE asks it for every
    // typeface it needs: the CJK stand-ins come from here, each as the face that fontconfig
    // has for it, laid out as the Windows family of its language. Everything else is
    // JUCE's own.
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

                if (const auto location = fontLookup::locateFace (family, bold))
                    if (auto face = CjkTypeface::open (family, bold, location->file, location->index,
                                                       standIn->windowsFamily.line,
                                                       fontStandIns::latinCapitalShare()))
                        return face;
            }
            else if (! fontStandIns::isPlaceholder (family))
            {
                fontLookup::knownToJuce (family);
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
}

void prepareFonts()
{
    auto& state = fontState();
    auto& look = fontLookAndFeel();
    juce::LookAndFeel::setDefaultLookAndFeel (&look);

    state.resolved.clear();
    fontStandIns::forgetLatinStandIn();
    fontLookup::forgetJuceFontList();
    fontStandIns::startJuceFontListWithLatinStandIn();
    state.defaultSans = {};
    look.setDefaultSansSerifTypefaceName ({});
    juce::Typeface::clearTypefaceCache();
}

juce::String resolveFontName (const juce::String& fontName, int language)
{
    auto& resolved = fontState().resolved;
    const auto key = fontName + "\n" + juce::String (language);

    if (const auto known = resolved.find (key); known != resolved.end())
        return known->second;

    return resolved[key] = fontStandIns::chooseFamily (fontName, language);
}

void setLanguageFallback (const juce::String& family)
{
    juce::Font::setFallbackFontName (family);

    // Linux has no per-glyph fallback: the default sans-serif typeface (the chooser's face)
    // becomes the CJK family itself while a CJK language is current.
    auto& state = fontState();
    const auto defaultSans = standInOfFamily (family) != nullptr ? family : juce::String();

    if (defaultSans == state.defaultSans)
        return;

    state.defaultSans = defaultSans;
    fontLookAndFeel().setDefaultSansSerifTypefaceName (defaultSans);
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
