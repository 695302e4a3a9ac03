// The Linux side of the language detection, and the one place where the updater reads its
// environment: the user's language settings, the locales the C library supports and those
// it has compiled.
#include "i18n/LanguageDetection.h"

#include <cstdlib>
#include <set>
#include <string_view>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Where glibc keeps compiled locales: one folder per locale (`localedef` without the
    // archive) and the archive that locale-gen and locales-all fill; and glibc's list of
    // the locales it supports (Debian package locales).
    constexpr const char* localeFolder = "/usr/lib/locale";
    constexpr const char* localeArchivePath = "/usr/lib/locale/locale-archive";
    constexpr const char* supportedLocalesPath = "/usr/share/i18n/SUPPORTED";

    std::string environmentValue (const char* variable)
    {
        const char* value = std::getenv (variable);
        return value != nullptr ? value : "";
    }

    // Maps the archive rather than reading it: it can hold hundreds of megabytes, of which
    // only the header and the name table are touched.
    void addArchiveLocales (std::vector<std::string>& names)
    {
        const int file = ::open (localeArchivePath, O_RDONLY | O_CLOEXEC);

        if (file < 0)
            return;

        struct stat status {};

        if (::fstat (file, &status) == 0 && S_ISREG (status.st_mode) && status.st_size > 0)
        {
            const auto size = (size_t) status.st_size;
            void* mapped = ::mmap (nullptr, size, PROT_READ, MAP_PRIVATE, file, 0);

            if (mapped != MAP_FAILED)
            {
                for (auto& name : localeArchiveNames (static_cast<const uint8_t*> (mapped), size))
                    names.push_back (std::move (name));

                ::munmap (mapped, size);
            }
        }

        ::close (file);
    }

    // The language of a locale name: "ja" of "ja_JP.UTF-8".
    std::string languageOf (std::string_view localeName)
    {
        return std::string (localeName.substr (0, localeName.find_first_of ("_.@")));
    }

    // A folder counts as a locale when it holds LC_IDENTIFICATION, as for `locale -a`
    // (some folders hold only translations). Only the language of a locale counts, so a
    // folder of a language that `known` or `names` already have is not looked into: a
    // system with every locale compiled has hundreds of folders.
    void addFolderLocales (std::vector<std::string>& names, const std::vector<std::string>& known)
    {
        DIR* folder = ::opendir (localeFolder);

        if (folder == nullptr)
            return;

        std::set<std::string> languages;

        for (const auto& name : known)
            languages.insert (languageOf (name));

        for (const auto& name : names)
            languages.insert (languageOf (name));

        while (const dirent* entry = ::readdir (folder))
        {
            const std::string name = entry->d_name;

            if (name.empty() || name[0] == '.' || languages.count (languageOf (name)) != 0)
                continue;

            struct stat status {};
            const auto identification = std::string (localeFolder) + "/" + name + "/LC_IDENTIFICATION";

            if (::stat (identification.c_str(), &status) == 0 && S_ISREG (status.st_mode))
            {
                names.push_back (name);
                languages.insert (languageOf (name));
            }
        }

        ::closedir (folder);
    }

    std::string fileText (const char* path)
    {
        std::ifstream file (path, std::ios::binary);
        return { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
    }
}

LanguageSettings readSystemLanguageSettings()
{
    const auto supported = supportedLocaleNames (fileText (supportedLocalesPath));
    std::vector<std::string> compiled;
    addArchiveLocales (compiled);
    addFolderLocales (compiled, supported);

    const UserLocaleVariables user { environmentValue ("LANGUAGE"), environmentValue ("LC_ALL"),
                                     environmentValue ("LC_MESSAGES"), environmentValue ("LANG") };

    return languageSettingsFrom (supported, compiled, user);
}
