// kvx-package: writes update packages and shows what the updater's reader makes of one.

#include "tools/ToolSupport.h"
#include "update/PackageWriter.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
    using toolSupport::Option;

    // These are named after inspect's outcomes. Its help text gives them as 0 valid, 1 invalid,
    // and 2 usage error or unreadable file.
    constexpr int exitValid = toolSupport::exitSuccess;
    constexpr int exitInvalid = toolSupport::exitFailure;
    constexpr int exitUsage = toolSupport::exitUsage;

    // The versions a package can carry: the header holds one digit before the point.
    constexpr int lowestVersion = 1;
    constexpr int highestVersion = 999;

    // Goes to standard error when no command is given, and to standard output when help is the
    // command.
    const char* const mainHelp =
        "Usage: kvx-package COMMAND [OPTIONS]\n"
        "\n"
        "Writes KVX-70 update packages and checks them with the updater's own reader.\n"
        "\n"
        "Commands:\n"
        "  create   write a package from section data files\n"
        "  inspect  show what the updater concludes about a package\n"
        "\n"
        "Run 'kvx-package COMMAND --help' for the options of a command.\n";

    // Filled by createOptions' callbacks while takeOptions handles the arguments. The version
    // stays -1 and the output stays empty when their options are absent; create checks for both
    // afterwards.
    struct CreateSettings
    {
        std::string output;
        int version = -1;
        bool allowInvalid = false;
        std::vector<std::string> sectionPaths;   // PATH[:off], in section order
    };

    // Each callback captures s by reference, so s must outlive the returned table; create keeps
    // both in one scope. A callback returns false to reject its value.
    toolSupport::OptionTable createOptions (CreateSettings& s)
    {
        // Passed with --version's entry; its description refers to it as {range}.
        const auto versions = "X.YZ from " + versionText (lowestVersion) + " to " + versionText (highestVersion);

        return {
            { "-o, --output", "FILE", {}, "the package file to write",
              [&s] (const std::string& value, std::string&) { s.output = value; return true; } },
            { "--version", "X.YZ", versions, "package version, {range}",
              [&s] (const std::string& value, std::string&)
              {
                  // A negative result rejects the value and also leaves version negative, which
                  // create's required check would catch too.
                  s.version = toolSupport::parseVersion (value, lowestVersion, highestVersion);
                  return s.version >= 0;
              } },
            { "--section", "PATH", {}, "data of the next section, sent to the controller;\n"
                                       "as PATH:off, carried but not sent",
              [&s] (const std::string& value, std::string& problem)
              {
                  // Once sectionCount paths are held, a further --section sets the problem and is
                  // rejected. Paths are kept in order, so the nth --section fills section n.
                  if (s.sectionPaths.size() == (size_t) packageLayout::sectionCount)
                      problem = "a package has at most eight sections";
                  else
                      s.sectionPaths.push_back (value);
                  return problem.empty();
              } },
            toolSupport::flag ("--allow-invalid", "write such a package all the same (for test fixtures)", s.allowInvalid),
            toolSupport::helpOption(),
        };
    }

    // create's help, before and after its options.
    const char* const createAbout =
        "Usage: kvx-package create -o FILE --version X.YZ [--section PATH[:off]]...\n"
        "                          [--allow-invalid]\n"
        "\n"
        "Writes an update package. Up to eight --section options fill sections 1 to 8 in\n"
        "order with the bytes of PATH; sections not given are empty and not enabled.\n"
        "The package is written beside FILE and renamed into place, so FILE is either the\n"
        "old file or the whole new package, never part of one; a file it replaces keeps its\n"
        "permissions. FILE may be missing or a regular file, nothing else: not a folder, a\n"
        "symbolic link, a FIFO, a device or a socket, and it may not end in '/'.\n"
        "A package whose sections hold more than 16777215 bytes in all cannot be announced\n"
        "to the controller and is never written. Nor is, without --allow-invalid, one that\n"
        "the updater refuses or that sends no firmware: all sections empty, no section\n"
        "enabled, or an enabled section without data.\n";
    const char* const createStatus = "Exit status: 0 written, 2 usage error or not written.\n";

    // The flag writes straight into the caller's json, which must outlive the table.
    toolSupport::OptionTable inspectOptions (bool& json)
    {
        return {
            toolSupport::flag ("--json", "print one JSON object instead of text", json),
            toolSupport::helpOption(),
        };
    }

    // inspect's help, before and after its options.
    const char* const inspectAbout =
        "Usage: kvx-package inspect FILE [--json]\n"
        "\n"
        "Reads FILE as the updater does and prints its conclusion: version, payload size\n"
        "and each section's flag, length and CRC, or the first reason it is invalid.\n";
    const char* const inspectStatus = "Exit status: 0 valid, 1 invalid, 2 usage error or unreadable file.\n";

    int usageError (const std::string& message)
    {
        return toolSupport::usageError ("kvx-package", message);
    }

    // Help anywhere among a command's arguments wins before parsing. "create --bogus --help"
    // therefore prints help and exits with exitValid instead of reporting --bogus.
    bool anyHelp (const std::vector<std::string>& arguments)
    {
        return std::any_of (arguments.begin(), arguments.end(), toolSupport::isHelp);
    }

    // Writes `bytes` to a new file beside `path` and renames it onto `path`: an interrupted
    // write leaves `path` as it was. The new file gets `mode`, or when it is negative the mode
    // any new file would get. An empty string on success, else what went wrong.
    std::string writeBesideAndRename (const std::string& path, const std::vector<uint8_t>& bytes, int mode)
    {
        // Splits at the last '/'. "out/pkg.bin" gives folder "out" and name "pkg.bin", and
        // "pkg.bin" gives folder ".". "/pkg.bin" gives slash 0, which is raised to length 1 so the
        // folder is "/" rather than empty.
        const auto slash = path.find_last_of ('/');
        const auto folder = slash == std::string::npos ? std::string (".") : path.substr (0, std::max<size_t> (slash, 1));
        const auto name = slash == std::string::npos ? path : path.substr (slash + 1);

        // The temporary file gets a hidden name in the same folder, so the final rename stays
        // within one file system. mkstemp replaces the six X's and creates the file exclusively.
        auto temporary = folder + "/." + name + ".XXXXXX";
        const int fd = ::mkstemp (temporary.data());

        // When mkstemp fails, no file exists yet, so there is nothing to remove.
        if (fd < 0)
            return std::string ("cannot create a file in '") + folder + "': " + std::strerror (errno);

        // mkstemp makes the file private: a new package gets the mode any new file would get,
        // one that replaces a file keeps that file's.
        const auto mask = ::umask (0);
        ::umask (mask);
        ::fchmod (fd, mode >= 0 ? (mode_t) mode : 0666 & ~mask);

        // Holds only the first failure; each later step runs only while it is empty.
        std::string problem;

        // Writes until every byte is out, resuming from done after partial writes. For an empty
        // package the loop never runs, and an empty file is renamed into place.
        for (size_t done = 0; done < bytes.size() && problem.empty();)
        {
            const auto written = ::write (fd, bytes.data() + done, bytes.size() - done);

            // A write interrupted by a signal is retried.
            if (written < 0 && errno == EINTR)
                continue;

            // A return of 0 also counts as a failure, so a write that makes no progress cannot
            // loop forever.
            if (written <= 0)
                problem = std::string ("cannot write: ") + std::strerror (errno);
            else
                done += (size_t) written;
        }

        // Flushes the data to the device before the rename puts the file in place.
        if (problem.empty() && ::fsync (fd) != 0)
            problem = std::string ("cannot write: ") + std::strerror (errno);

        // The descriptor is closed on every path. A close error is reported only when nothing
        // failed before, which keeps the first cause.
        if (::close (fd) != 0 && problem.empty())
            problem = std::string ("cannot write: ") + std::strerror (errno);

        // rename swaps the name in one step, so the path holds either the old file or the whole
        // new one.
        if (problem.empty() && ::rename (temporary.c_str(), path.c_str()) != 0)
            problem = std::string ("cannot put it in place: ") + std::strerror (errno);

        // On any failure the temporary file is removed; after a successful rename it no longer
        // exists under its temporary name.
        if (! problem.empty())
            ::unlink (temporary.c_str());

        return problem;
    }

    // What kind of file stands where the package would go, for a refusal.
    const char* kindOf (mode_t mode)
    {
        // Folders are refused by the caller before this is asked. Anything not matched here gets
        // the general text.
        if (S_ISLNK (mode))  return "a symbolic link";
        if (S_ISFIFO (mode)) return "a FIFO";
        if (S_ISCHR (mode))  return "a character device";
        if (S_ISBLK (mode))  return "a block device";
        if (S_ISSOCK (mode)) return "a socket";
        return "not a regular file";
    }

    // Why a package would send the controller no firmware, or nothing when it would.
    std::string withoutFirmware (const std::vector<PackageSectionSource>& sections)
    {
        // Sections are checked in order, and the first one that is enabled but empty is named. If
        // sections 2 and 5 are both like that, the message names section 2. An empty list counts
        // as having no enabled section.
        bool anyEnabled = false;

        for (size_t k = 0; k < sections.size(); ++k)
        {
            if (sections[k].enabled && sections[k].data.empty())
                return "section " + std::to_string (k + 1) + " is enabled but empty";
            anyEnabled = anyEnabled || sections[k].enabled;
        }

        return anyEnabled ? std::string() : "no section is enabled, so no firmware would be sent";
    }

    // Order matters: help, options, every section file, required options and the target, then
    // building and checking the package. Writing comes last, so any refusal leaves the target as
    // it was.
    int create (const std::vector<std::string>& arguments)
    {
        CreateSettings settings;
        const auto table = createOptions (settings);

        if (anyHelp (arguments))
        {
            std::cout << toolSupport::helpText (createAbout, table, createStatus);
            return exitValid;
        }

        const auto wrong = toolSupport::takeOptions (table, arguments, "unknown argument");

        if (! wrong.empty())
            return usageError ("create: " + wrong);

        const auto& output = settings.output;
        const int version = settings.version;
        const bool allowInvalid = settings.allowInvalid;
        std::vector<PackageSectionSource> sections;

        // The path is copied so that a ":off" suffix can be cut off. Only that suffix disables a
        // section; otherwise the section keeps PackageSectionSource's default.
        for (auto path : settings.sectionPaths)
        {
            PackageSectionSource section;
            static const std::string offSuffix = ":off";

            // The suffix counts only after at least one character, so a file named exactly ":off"
            // is read as section data.
            if (path.size() > offSuffix.size()
                && path.compare (path.size() - offSuffix.size(), offSuffix.size(), offSuffix) == 0)
            {
                section.enabled = false;
                path.resize (path.size() - offSuffix.size());
            }

            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
            juce::MemoryBlock data;

            // Refuses a missing file or a folder. A zero-byte file is accepted without loading and
            // gives an empty section; any other file must load.
            if (! file.existsAsFile() || ! (file.getSize() == 0 || file.loadFileAsData (data)))
                return usageError ("create: cannot read section data '" + path + "'");

            auto* bytes = static_cast<const uint8_t*> (data.getData());
            section.data.assign (bytes, bytes + data.getSize());
            sections.push_back (std::move (section));
        }

        // Required options are checked after the section files, so an unreadable section is
        // reported first.
        if (output.empty())
            return usageError ("create: -o FILE is required");

        if (version < 0)
            return usageError ("create: --version X.YZ is required");

        // A trailing '/' is refused before the path is resolved.
        if (output.back() == '/')
            return usageError ("create: '" + output + "' ends in '/'; give the package file's name");

        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (output);
        // This full path is what lstat examines and what the temporary file and the rename are
        // built from.
        const auto target = file.getFullPathName().toStdString();
        struct stat existing {};
        // The value -1 means no file stands there, so writeBesideAndRename gives the new file the
        // umask-based mode.
        int keptMode = -1;

        // The package takes the place of a regular file only: renamed onto a symbolic link,
        // a FIFO or a device node it would replace the link or node itself.
        if (::lstat (target.c_str(), &existing) == 0)
        {
            // lstat describes the entry itself, not what a symbolic link points to. A link to a
            // folder or to a regular file is therefore refused below as a symbolic link.
            if (S_ISDIR (existing.st_mode))
                return usageError ("create: '" + output + "' is a folder; give the package file's name");

            if (! S_ISREG (existing.st_mode))
                return usageError ("create: '" + output + "' is " + kindOf (existing.st_mode)
                                   + "; not replacing it");

            // Keeps the permission bits, set-id and sticky bits included, for the replacement;
            // 0644 stays 0644.
            keptMode = (int) (existing.st_mode & 07777);
        }

        // Checked with the reader before anything is written: a package the updater would
        // refuse, or one that sends no firmware, is made only for a test that asks for it.
        // One too large for the header's 24 bits is never made.
        const auto bytes = writeUpdatePackage (version, sections);
        // The updater's own reader checks the bytes against the package signature before anything
        // touches the disk.
        const auto check = checkUpdatePackage (bytes.data(), bytes.size(), packageLayout::signature);

        // Refused even with --allow-invalid whenever the reader finds a payload size of 0 in bytes
        // longer than the fixed overhead. A package with every section empty is exactly overhead
        // bytes long and goes on to the next checks.
        if (check.payloadSize == 0 && bytes.size() != packageLayout::overhead)
            return usageError ("create: not written: " + check.reason);

        if (! allowInvalid && ! check.package.valid)
            return usageError ("create: not written: the updater would refuse it: " + check.reason
                               + " (--allow-invalid writes it all the same)");

        // Judged from the sources rather than the reader, so it refuses even a package the reader
        // accepts.
        const auto noFirmware = withoutFirmware (sections);

        if (! allowInvalid && ! noFirmware.empty())
            return usageError ("create: not written: " + noFirmware + " (--allow-invalid writes it all the same)");

        // keptMode carries an existing file's permissions. The target is touched only here, after
        // every check has passed.
        const auto problem = writeBesideAndRename (target, bytes, keptMode);

        if (! problem.empty())
            return usageError ("create: '" + output + "': " + problem);

        return 0;
    }

    // The exit status is decided last. An unreadable file gives exitUsage whatever was printed;
    // otherwise the reader's verdict picks exitValid or exitInvalid.
    int inspect (const std::vector<std::string>& arguments)
    {
        bool json = false;
        const auto table = inspectOptions (json);

        if (anyHelp (arguments))
        {
            std::cout << toolSupport::helpText (inspectAbout, table, inspectStatus);
            return exitValid;
        }

        std::vector<std::string> files;
        // Arguments that are not options are collected into files; help was already handled above.
        const auto problem = toolSupport::takeOptions (table, arguments, "unknown option", &files);

        if (! problem.empty())
            return usageError ("inspect: " + problem);

        if (files.size() > 1)
            return usageError ("inspect: only one FILE may be given");

        const auto path = files.empty() ? std::string() : files.front();

        if (path.empty())
            return usageError ("inspect: FILE is required");

        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        // Readability is tested apart from the reader, which still runs, so that its reason can be
        // printed for a file that cannot be opened.
        const bool readable = file.existsAsFile() && juce::FileInputStream (file).openedOk();

        const auto check = readUpdatePackage (file, packageLayout::signature);
        const auto& package = check.package;
        const auto& sections = package.sections;
        const auto& reason = check.reason;
        const int version = check.headerVersion;

        // Sections as far as the reader got. Of the section where it stopped, only what it
        // read: nothing past a bad signature or a short framing, no CRC for data cut short.
        // (A check that passed every section read every field of the last one too.)
        const int shown = package.valid ? packageLayout::sectionCount : check.sectionsReached;
        // Every field of the sections before the last one shown was read; for the last one, the
        // check decides. With sectionsReached 3, sections 1 and 2 show in full, and section 3
        // shows only as far as lastFlagAndLength and lastCrcComputed allow.
        auto flagAndLengthRead = [&] (int k)
        {
            return k < shown - 1 || check.lastFlagAndLength;
        };

        auto crcRead = [&] (int k)
        {
            return k < shown - 1 || check.lastCrcComputed;
        };

        if (json)
        {
            // In JSON, fields the reader never reached are left out rather than printed as zero.
            juce::Array<juce::var> sectionList;

            for (int k = 0; k < shown; ++k)
            {
                // The var holds the object by reference count, so it is not deleted here.
                auto* object = new juce::DynamicObject();
                object->setProperty ("number", k + 1);

                if (flagAndLengthRead (k))
                {
                    object->setProperty ("enabled", sections[k].enabled);
                    // Cast to int64 so that an unsigned length above the int range keeps its
                    // value.
                    object->setProperty ("length", (juce::int64) sections[k].length);
                }

                if (crcRead (k))
                    object->setProperty ("crc", (int) sections[k].crc);

                sectionList.add (juce::var (object));
            }

            auto* result = new juce::DynamicObject();
            result->setProperty ("valid", package.valid);
            // The version is stored as the header gave it, negative when the header was not read.
            // The error is null for a valid package and holds the reader's reason otherwise.
            result->setProperty ("version", version);
            result->setProperty ("payloadSize", package.payloadSize);
            result->setProperty ("sections", sectionList);
            result->setProperty ("error", package.valid ? juce::var() : juce::var (juce::String (reason)));
            // The true argument puts the whole object on one line.
            std::cout << juce::JSON::toString (juce::var (result), true) << '\n';
        }
        else if (! readable)
        {
            // JSON mode prints its object even for an unreadable file; text mode only reports the
            // reason on standard error.
            std::cerr << "kvx-package: inspect: cannot read '" << path << "': " << reason << '\n';
        }
        else
        {
            std::printf ("%s: %s\n", path.c_str(), package.valid ? "valid" : "INVALID");

            if (! package.valid)
                std::printf ("  reason:       %s\n", reason.c_str());

            // The version line appears whenever the header was read, even for an invalid package.
            if (version >= 0)
                std::printf ("  version:      %s\n", versionText (version).c_str());

            if (package.valid)
                std::printf ("  payload size: %d bytes\n", package.payloadSize);

            // A full line reads "section 2:    off  length       1024  crc 0x1A2B". The flag is
            // padded to four columns and the length to ten, so the lines align.
            for (int k = 0; k < shown; ++k)
            {
                if (! flagAndLengthRead (k))
                    std::printf ("  section %d:    flag, length and CRC not read\n", k + 1);
                else if (! crcRead (k))
                    std::printf ("  section %d:    %-4s length %10u  CRC not read\n", k + 1,
                                 sections[k].enabled ? "Y" : "off", sections[k].length);
                else
                    std::printf ("  section %d:    %-4s length %10u  crc 0x%04X\n", k + 1,
                                 sections[k].enabled ? "Y" : "off", sections[k].length,
                                 sections[k].crc);
            }
        }

        if (! readable)
            return exitUsage;

        return package.valid ? exitValid : exitInvalid;
    }
}

int main (int argc, char* argv[])
{
    // Holds everything after the program name: the first entry is the command, the rest go to it.
    std::vector<std::string> arguments (argv + 1, argv + argc);

    // With no command, help goes to standard error with exitUsage. Asked for as the command, it
    // goes to standard output with exitValid.
    if (arguments.empty())
    {
        std::cerr << mainHelp;
        return exitUsage;
    }

    const auto command = arguments.front();
    arguments.erase (arguments.begin());

    if (toolSupport::isHelp (command))
    {
        std::cout << mainHelp;
        return exitValid;
    }

    if (command == "create")
        return create (arguments);

    if (command == "inspect")
        return inspect (arguments);

    // Any other first argument, an option included, is an unknown command.
    return usageError ("unknown command '" + command + "' (see --help)");
}
