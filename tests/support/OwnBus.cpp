// Linked into every test program that uses the virtual HID bus: before main, the program
// gets a bus of its own, a socket path in a fresh private directory named through
// DEVHID_BUS to the library and to every kvx-devsim it starts. Test runs on one machine, and
// the test cases that ctest runs side by side, never meet on a bus.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
    struct OwnBus
    {
        OwnBus()
        {
            const char* base = std::getenv ("TMPDIR");
            std::string pattern = std::string (base != nullptr && base[0] == '/' ? base : "/tmp") + "/kvx-bus-XXXXXX";

            // mkdtemp makes the directory with mode 0700, as the library wants it.
            if (::mkdtemp (pattern.data()) == nullptr)
            {
                std::perror ("cannot make a directory for the test's own bus");
                std::exit (1);
            }

            directory = pattern;
            ::setenv ("DEVHID_BUS", (directory + "/bus").c_str(), 1);
        }

        ~OwnBus()
        {
            std::error_code ignored;
            std::filesystem::remove_all (directory, ignored);
        }

        std::string directory;
    };

    const OwnBus ownBus;
}
