/*
 * Runs the kvx-package tool as a child process and checks its create and inspect commands: the
 * exit codes, the text and JSON reports, and what create leaves on disk. Exit code 0 means
 * success, 1 an invalid package, and 2 an unreadable file, bad arguments or a refused write. Each
 * test works in a fresh, randomly named folder made in SetUp and removed in TearDown, and dataFile
 * fills files there with repeatable bytes. Packages are checked by reading them back with
 * readUpdatePackage, or built with writeUpdatePackage, damaged at chosen bytes and inspected.
 * Offsets count each section as 38 bytes plus its data, the data starting 36 bytes in.
 */
#include "update/PackageWriter.h"
#include "update/UpdatePackage.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    // The result of one kvx-package run.
    struct Run
    {
        int exitCode;
        // Standard output, or standard error when the run asked for errors.
        juce::String output;
    };

    // Runs build/bin/kvx-package (the tests' working directory is build/bin) and collects
    // its standard output, or its standard error when `errors` is set.
    // `limitKiB`, when given, is the largest file the program may write (ulimit -f): a write
    // past it kills it, as an interruption would.
    Run kvxPackage (const juce::StringArray& arguments, bool errors = false, int limitKiB = 0)
    {
        // The tool is built beside the test executable, so it is found as a sibling file.
        const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                 .getSiblingFile ("kvx-package").getFullPathName();
        juce::StringArray command;

        // The shell's ulimit -f here counts 512-byte blocks, hence the doubling; e.g. 64 KiB
        // becomes 128. exec replaces the shell, so the limit, a kill by it and the exit code all
        // belong to kvx-package; "$0" and "$@" are the program and arguments added next.
        if (limitKiB > 0)
            command.addArray ({ "/bin/sh", "-c", "ulimit -f " + juce::String (limitKiB * 2) + "; exec \"$0\" \"$@\"" });

        command.add (program);
        command.addArray (arguments);

        juce::ChildProcess process;
        EXPECT_TRUE (process.start (command, errors ? juce::ChildProcess::wantStdErr
                                                    : juce::ChildProcess::wantStdOut));
        // Reads until the child closes its output, then waits up to ten seconds for it to exit so
        // the exit code is final.
        const auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (10000);
        return { (int) process.getExitCode(), output };
    }

    class KvxPackageTest : public ::testing::Test
    {
    protected:
        // Supplies only a temporary location; the test folder is a sibling of it with a random hex
        // name, so parallel tests do not share a folder.
        juce::TemporaryFile folderMaker;
        juce::File folder = folderMaker.getFile().getSiblingFile ("kvx-package-test-"
                                + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));

        void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
        void TearDown() override { folder.deleteRecursively(); }

        // Byte i is (i * 7 + size) cut to eight bits; e.g. for size 62, byte 1 is 69. Files of
        // different sizes therefore hold different bytes.
        juce::String dataFile (const juce::String& name, size_t size)
        {
            juce::MemoryBlock block (size);
            for (size_t i = 0; i < size; ++i)
                static_cast<uint8_t*> (block.getData())[i] = (uint8_t) (i * 7 + size);
            // An empty file is made with create, since replaceWithData with no bytes leaves no
            // file.
            if (size == 0)
                folder.getChildFile (name).create();     // replaceWithData deletes for no bytes
            else
                folder.getChildFile (name).replaceWithData (block.getData(), block.getSize());
            return folder.getChildFile (name).getFullPathName();
        }

        juce::String path (const juce::String& name) { return folder.getChildFile (name).getFullPathName(); }

        juce::MemoryBlock contents (const juce::String& name)
        {
            juce::MemoryBlock block;
            folder.getChildFile (name).loadFileAsData (block);
            return block;
        }
    };
}

TEST_F (KvxPackageTest, CreateWritesWhatTheReaderAccepts)
{
    const auto out = path ("p.upd");
    // An enabled empty section is asked for: the reader takes it, kvx-package writes it
    // only when told to.
    const auto run = kvxPackage ({ "create", "-o", out, "--version", "1.23",
                                   "--section", dataFile ("a", 1000),
                                   "--section", dataFile ("b", 62) + ":off",
                                   "--section", dataFile ("c", 0), "--allow-invalid" });
    ASSERT_EQ (run.exitCode, 0);

    const auto check = readUpdatePackage (juce::File (out), packageLayout::signature);
    const auto& sections = check.package.sections;
    // 1000 + 62 + 0 = 1062, so a disabled section still counts toward the payload size.
    EXPECT_EQ (check.payloadSize, 1062u);
    // The version "1.23" is stored as 123.
    EXPECT_EQ (check.headerVersion, 123);
    EXPECT_TRUE (sections[0].enabled);
    EXPECT_FALSE (sections[1].enabled);
    EXPECT_TRUE (sections[2].enabled);
    // A slot past the three given sections is disabled.
    EXPECT_FALSE (sections[3].enabled);
    EXPECT_EQ (sections[1].length, 62u);
}

TEST_F (KvxPackageTest, InspectJsonDescribesAValidPackage)
{
    const auto out = path ("p.upd");
    ASSERT_EQ (kvxPackage ({ "create", "-o", out, "--version", "2.05", "--section", dataFile ("a", 9) }).exitCode, 0);

    const auto run = kvxPackage ({ "inspect", out, "--json" });
    EXPECT_EQ (run.exitCode, 0);

    const auto json = juce::JSON::parse (run.output);
    EXPECT_TRUE ((bool) json["valid"]);
    // "2.05" is stored as 205.
    EXPECT_EQ ((int) json["version"], 205);
    EXPECT_EQ ((int) json["payloadSize"], 9);
    EXPECT_TRUE (json["error"].isVoid());
    // A valid package lists eight sections, numbered from 1, and the ones not given are disabled.
    ASSERT_EQ (json["sections"].size(), 8);
    EXPECT_EQ ((int) json["sections"][0]["number"], 1);
    EXPECT_TRUE ((bool) json["sections"][0]["enabled"]);
    EXPECT_EQ ((int) json["sections"][0]["length"], 9);
    EXPECT_FALSE ((bool) json["sections"][7]["enabled"]);
}

TEST_F (KvxPackageTest, InspectGivesTheFirstReasonAndExitOneForAnInvalidPackage)
{
    std::vector<PackageSectionSource> sections { { std::vector<uint8_t> (100, 1) },
                                                 { std::vector<uint8_t> (100, 2) },
                                                 { std::vector<uint8_t> (100, 3) } };
    auto bytes = writeUpdatePackage (123, sections);
    // headerSize plus two whole sections of 38 + 100 bytes, plus 36 bytes of framing, plus 5 is
    // the sixth data byte of section 3. Flipping one bit there breaks that section's CRC.
    bytes[packageLayout::headerSize + 2 * (38 + 100) + 36 + 5] ^= 0x40;   // data of section 3
    juce::File (path ("bad.upd")).replaceWithData (bytes.data(), bytes.size());

    const auto text = kvxPackage ({ "inspect", path ("bad.upd") });
    EXPECT_EQ (text.exitCode, 1);
    EXPECT_TRUE (text.output.contains ("section 3: CRC mismatch (stored 0x")) << text.output;

    const auto json = juce::JSON::parse (kvxPackage ({ "inspect", "--json", path ("bad.upd") }).output);
    EXPECT_FALSE ((bool) json["valid"]);
    EXPECT_EQ ((int) json["version"], 123);
    // An invalid package reports payload size 0 and lists sections only up to the failing one.
    EXPECT_EQ ((int) json["payloadSize"], 0);
    EXPECT_EQ (json["sections"].size(), 3);
    EXPECT_TRUE (json["error"].toString().startsWith ("section 3: CRC mismatch"));

    // Cutting at headerSize + 138 + 36 + 50 ends the file halfway through section 2's data.
    bytes.resize (packageLayout::headerSize + (38 + 100) + 36 + 50);
    juce::File (path ("short.upd")).replaceWithData (bytes.data(), bytes.size());
    const auto truncated = kvxPackage ({ "inspect", path ("short.upd") });
    EXPECT_EQ (truncated.exitCode, 1);
    EXPECT_TRUE (truncated.output.contains ("file ends inside the data of section 2")) << truncated.output;
}

TEST_F (KvxPackageTest, UnreadableFilesAndBadArgumentsExitTwo)
{
    const auto missing = kvxPackage ({ "inspect", path ("none.upd"), "--json" });
    EXPECT_EQ (missing.exitCode, 2);
    // A file that cannot be read still yields JSON, with version -1.
    EXPECT_EQ ((int) juce::JSON::parse (missing.output)["version"], -1);

    // A folder passed as the file counts as unreadable.
    EXPECT_EQ (kvxPackage ({ "inspect", folder.getFullPathName() }).exitCode, 2);

    struct Case { juce::StringArray arguments; const char* message; };
    const Case cases[] = {
        { {}, "Usage" },
        { { "frobnicate" }, "unknown command 'frobnicate'" },
        { { "create", "--version", "1.23" }, "-o FILE is required" },
        { { "create", "-o", "x.upd" }, "--version X.YZ is required" },
        { { "create", "-o", "x.upd", "--version", "0.00" }, "version '0.00'" },
        { { "create", "-o", "x.upd", "--version", "12.3" }, "version '12.3'" },
        { { "create", "-o", "x.upd", "--version", "1.23", "--section", "/no/such/file" }, "cannot read section data" },
        { { "create", "-o", "x.upd", "--bogus" }, "unknown argument '--bogus'" },
        { { "inspect" }, "FILE is required" },
        { { "inspect", "a", "b" }, "only one FILE" },
    };

    for (const auto& c : cases)
    {
        // Argument errors go to standard error, so it is captured instead of standard output.
        const auto run = kvxPackage (c.arguments, true);
        EXPECT_EQ (run.exitCode, 2) << c.arguments.joinIntoString (" ");
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
    }
}

TEST_F (KvxPackageTest, NineSectionsAreRefused)
{
    juce::StringArray arguments { "create", "-o", path ("p.upd"), "--version", "1.00" };
    // Nine 10-byte sections, one more than the eight slots.
    for (int k = 0; k < 9; ++k)
        arguments.addArray ({ "--section", dataFile ("s" + juce::String (k), 10) });

    const auto run = kvxPackage (arguments, true);
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (run.output.contains ("at most eight sections"));
}

TEST_F (KvxPackageTest, EveryCommandHasHelp)
{
    for (const auto& arguments : { juce::StringArray { "--help" }, juce::StringArray { "create", "--help" },
                                   juce::StringArray { "inspect", "-h" } })
    {
        // Help goes to standard output and exits 0 for the tool and for each command.
        const auto run = kvxPackage (arguments);
        EXPECT_EQ (run.exitCode, 0);
        EXPECT_TRUE (run.output.startsWith ("Usage: kvx-package")) << run.output;
    }
}

// The target is either what it was or the whole new package: a folder is never taken for
// it, and a write cut short (here by a file size limit) leaves the old package as it was.
TEST_F (KvxPackageTest, CreateNeverDestroysWhatIsThereAndNeverLeavesHalfAPackage)
{
    const auto small = dataFile ("small", 100);
    const auto large = dataFile ("large", 200000);
    ASSERT_EQ (kvxPackage ({ "create", "-o", path ("old.upd"), "--version", "1.00", "--section", small }).exitCode, 0);
    // Keeps the old package's bytes to compare with after the interrupted run.
    const auto old = contents ("old.upd");

    // A folder with content sits at the target path, so any replacement of it would show as a lost
    // "keep" file.
    ASSERT_TRUE (folder.getChildFile ("folder.upd").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("folder.upd/keep").replaceWithText ("kept"));

    const auto intoFolder = kvxPackage ({ "create", "-o", path ("folder.upd"), "--version", "1.23", "--section", small }, true);
    EXPECT_EQ (intoFolder.exitCode, 2);
    EXPECT_TRUE (intoFolder.output.contains ("is a folder")) << intoFolder.output;
    EXPECT_EQ (folder.getChildFile ("folder.upd/keep").loadFileAsString(), "kept");

    // The 200000-byte section makes the write pass the 64 KiB limit, so the tool is killed while
    // writing. No message means it was killed, not refused.
    const auto interrupted = kvxPackage ({ "create", "-o", path ("old.upd"), "--version", "1.23", "--section", large }, true, 64);
    EXPECT_TRUE (interrupted.output.isEmpty()) << "killed in the middle of its write, not refused: " << interrupted.output;
    // The interrupted run must leave old.upd byte for byte as it was.
    EXPECT_EQ (contents ("old.upd"), old);

    ASSERT_EQ (kvxPackage ({ "create", "-o", path ("old.upd"), "--version", "1.23", "--section", large }).exitCode, 0);
    const auto json = juce::JSON::parse (kvxPackage ({ "inspect", "--json", path ("old.upd") }).output);
    EXPECT_TRUE ((bool) json["valid"]);
    EXPECT_EQ ((int) json["payloadSize"], 200000);

    // Only what was asked for is left in the folder after a create that went through.
    juce::StringArray names;
    // Hidden files are skipped, so the listing holds only the visible names.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        names.add (entry.getFile().getFileName());
    // Sorted case-sensitively so the joined names have a fixed order.
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (" "), "folder.upd large old.upd small");
}

// Of the section where reading stopped, only what was read: after a bad signature or inside
// the framing nothing, inside the data its flag and length but no CRC.
TEST_F (KvxPackageTest, InspectShowsOfTheSectionWhereReadingStoppedOnlyWhatWasRead)
{
    // Section 2 is off, so its text line reads "off".
    std::vector<PackageSectionSource> sections { { std::vector<uint8_t> (100, 1) },
                                                 { std::vector<uint8_t> (100, 2), false } };
    const auto whole = writeUpdatePackage (123, sections);
    // Start of section 2: the header plus section 1's 38 framing bytes and 100 data bytes.
    const size_t second = packageLayout::headerSize + 38 + 100;

    struct Case
    {
        const char* name;
        std::function<void (std::vector<uint8_t>&)> damage;
        const char* line;                     // the text line of section 2
        std::vector<const char*> keys;        // its JSON keys
    };

    // Each case damages the copy at or inside section 2 and gives the text line and JSON keys that
    // inspect may show for it. Fewer keys mean reading stopped earlier.
    const Case cases[] = {
        { "bad signature", [&] (auto& f) { f[second] = 'k'; },
          "section 2:    flag, length and CRC not read", { "number" } },
        { "ends inside the framing", [&] (auto& f) { f.resize (second + 20); },
          "section 2:    flag, length and CRC not read", { "number" } },
        { "ends inside the data", [&] (auto& f) { f.resize (second + 36 + 50); },
          "section 2:    off  length        100  CRC not read", { "number", "enabled", "length" } },
        { "CRC mismatch", [&] (auto& f) { f[second + 36] ^= 1; },
          "section 2:    off  length        100  crc 0x", { "number", "enabled", "length", "crc" } },
    };

    for (const auto& c : cases)
    {
        auto bytes = whole;
        c.damage (bytes);
        juce::File (path ("bad.upd")).replaceWithData (bytes.data(), bytes.size());

        const auto text = kvxPackage ({ "inspect", path ("bad.upd") });
        EXPECT_EQ (text.exitCode, 1) << c.name;
        EXPECT_TRUE (text.output.contains (c.line)) << c.name << "\n" << text.output;
        EXPECT_TRUE (text.output.contains ("section 1:    Y    length        100  crc 0x")) << c.name;
        EXPECT_FALSE (text.output.contains ("section 3")) << c.name;
        // The payload size line appears only for a package read to its end.
        EXPECT_FALSE (text.output.contains ("payload size")) << c.name;

        const auto json = juce::JSON::parse (kvxPackage ({ "inspect", "--json", path ("bad.upd") }).output);
        ASSERT_EQ (json["sections"].size(), 2) << c.name;
        juce::StringArray keys;
        // The keys are compared in order, so the JSON must list them in the order given.
        for (const auto& property : json["sections"][1].getDynamicObject()->getProperties())
            keys.add (property.name.toString());
        EXPECT_EQ (keys, juce::StringArray (c.keys.data(), (int) c.keys.size())) << c.name;
    }
}

// A package the controller could not be told the size of is not written; one at the limit is.
TEST_F (KvxPackageTest, CreateRefusesAPackageTooLargeToAnnounce)
{
    const auto limit = (size_t) packageLayout::largestPayloadSize;
    // fits plus eleven is limit + 1 bytes, and the off section still counts. The message's
    // 16777216 is limit + 1, so the limit is 2^24 - 1.
    const auto fits = dataFile ("fits", limit - 10);
    const auto ten = dataFile ("ten", 10);
    const auto eleven = dataFile ("eleven", 11);

    const auto over = kvxPackage ({ "create", "-o", path ("over.upd"), "--version", "1.23",
                                    "--section", fits, "--section", eleven + ":off" }, true);
    EXPECT_EQ (over.exitCode, 2);
    EXPECT_TRUE (over.output.contains ("not written: payload size of 16777216 bytes does not fit the 24 bits")) << over.output;
    // A refused package must leave no file behind.
    EXPECT_FALSE (folder.getChildFile ("over.upd").exists());

    // fits plus ten is exactly the limit, which is written and inspects as valid.
    EXPECT_EQ (kvxPackage ({ "create", "-o", path ("at.upd"), "--version", "1.23",
                             "--section", fits, "--section", ten }).exitCode, 0);
    EXPECT_EQ (kvxPackage ({ "inspect", path ("at.upd") }).exitCode, 0);
}

// A package takes the place of a regular file only, which keeps its permissions: renamed
// onto a link, a FIFO, a socket or a device node it would replace the node itself.
TEST_F (KvxPackageTest, CreateReplacesOnlyARegularFileAndKeepsItsPermissions)
{
    const auto small = dataFile ("small", 100);
    ASSERT_TRUE (folder.getChildFile ("elsewhere.upd").replaceWithText ("not a package"));
    ASSERT_EQ (::symlink (path ("elsewhere.upd").toRawUTF8(), path ("link.upd").toRawUTF8()), 0);
    ASSERT_EQ (::mkfifo (path ("fifo.upd").toRawUTF8(), 0600), 0);
    // Device nodes can be made only as root, so this case is added only when mknod succeeds.
    const bool device = ::geteuid() == 0 && ::mknod (path ("null.upd").toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) == 0;

    const int socket = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto socketPath = path ("socket.upd");
    // The socket path must fit sun_path with its terminating zero; a deep temporary folder could
    // exceed it.
    ASSERT_LT ((size_t) socketPath.getNumBytesAsUTF8(), sizeof (address.sun_path));
    std::strcpy (address.sun_path, socketPath.toRawUTF8());
    ASSERT_EQ (::bind (socket, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);

    struct Case { juce::String target; const char* said; mode_t kind; };
    std::vector<Case> cases = {
        { path ("link.upd"), "is a symbolic link; not replacing it", S_IFLNK },
        { path ("fifo.upd"), "is a FIFO; not replacing it", S_IFIFO },
        { socketPath, "is a socket; not replacing it", S_IFSOCK },
        { path ("new.upd") + "/", "ends in '/'", 0 },
    };
    if (device)
        cases.push_back ({ path ("null.upd"), "is a character device; not replacing it", S_IFCHR });

    for (const auto& c : cases)
    {
        const auto run = kvxPackage ({ "create", "-o", c.target, "--version", "1.23", "--section", small }, true);
        EXPECT_EQ (run.exitCode, 2) << c.target;
        EXPECT_TRUE (run.output.contains (c.said)) << run.output;
        // The refusal is exactly one line.
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;

        struct stat after {};
        if (c.kind != 0)
        {
            // lstat does not follow links, so this checks the node at the target is still of its
            // original kind.
            ASSERT_EQ (::lstat (c.target.toRawUTF8(), &after), 0) << c.target;
            EXPECT_EQ (after.st_mode & S_IFMT, c.kind) << c.target;
        }
    }

    ::close (socket);
    // The link's target is untouched, so nothing was written through the link.
    EXPECT_EQ (folder.getChildFile ("elsewhere.upd").loadFileAsString(), "not a package");
    EXPECT_FALSE (folder.getChildFile ("new.upd").exists());

    // A regular file is replaced and keeps its mode; a new one gets the usual mode.
    for (const mode_t mode : { (mode_t) 0640, (mode_t) 0755, (mode_t) 0600 })
    {
        // Each round creates the package, sets a mode and creates it again. Version 123 afterwards
        // proves the second create replaced the file and did not skip it.
        ASSERT_EQ (kvxPackage ({ "create", "-o", path ("kept.upd"), "--version", "1.00", "--section", small }).exitCode, 0);
        ASSERT_EQ (::chmod (path ("kept.upd").toRawUTF8(), mode), 0);
        ASSERT_EQ (kvxPackage ({ "create", "-o", path ("kept.upd"), "--version", "1.23", "--section", small }).exitCode, 0);
        struct stat after {};
        ASSERT_EQ (::lstat (path ("kept.upd").toRawUTF8(), &after), 0);
        EXPECT_TRUE (S_ISREG (after.st_mode));
        EXPECT_EQ (after.st_mode & 07777, mode);
        EXPECT_EQ ((int) juce::JSON::parse (kvxPackage ({ "inspect", "--json", path ("kept.upd") }).output)["version"], 123);
        ASSERT_TRUE (folder.getChildFile ("kept.upd").deleteFile());
    }
}

// A package that the updater refuses, or that sends the controller no firmware, is written
// only for a test that asks for it, and a refusal says why in one line.
TEST_F (KvxPackageTest, CreateRefusesAPackageWithoutFirmwareUnlessAllowed)
{
    const auto data = dataFile ("data", 100);
    const auto empty = dataFile ("empty", 0);

    struct Case { const char* name; juce::StringArray sections; const char* said; };
    // Each case is refused without the flag and written with it.
    const Case cases[] = {
        { "no section at all", {}, "the updater would refuse it: payload size is 0" },
        { "every section carried but not sent", { "--section", data + ":off", "--section", data + ":off" },
          "no section is enabled, so no firmware would be sent" },
        { "an enabled section without data", { "--section", data, "--section", empty },
          "section 2 is enabled but empty" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray arguments { "create", "-o", path ("p.upd"), "--version", "1.23" };
        arguments.addArray (c.sections);

        const auto refused = kvxPackage (arguments, true);
        EXPECT_EQ (refused.exitCode, 2);
        EXPECT_TRUE (refused.output.contains (juce::String ("not written: ") + c.said)) << refused.output;
        // The refusal names the flag that overrides it.
        EXPECT_TRUE (refused.output.contains ("--allow-invalid")) << refused.output;
        EXPECT_EQ (refused.output.trimEnd().indexOfChar ('\n'), -1) << refused.output;
        EXPECT_FALSE (folder.getChildFile ("p.upd").exists());

        // The same arguments plus --allow-invalid must succeed and leave the file.
        arguments.add ("--allow-invalid");
        EXPECT_EQ (kvxPackage (arguments).exitCode, 0);
        EXPECT_TRUE (folder.getChildFile ("p.upd").existsAsFile());
        ASSERT_TRUE (folder.getChildFile ("p.upd").deleteFile());
    }
}

// "~~~" where the version's digits go would show as 86.58 while the controller is told
// another number: inspect calls the package invalid and says why.
TEST_F (KvxPackageTest, InspectRefusesVersionBytesThatAreNotDigits)
{
    auto bytes = writeUpdatePackage (123, { { std::vector<uint8_t> (100, 1) } });
    // Puts three non-digit bytes where the version's digits are stored.
    std::memcpy (&bytes[packageLayout::versionOffset], "~~~", 3);
    juce::File (path ("tilde.upd")).replaceWithData (bytes.data(), bytes.size());

    const auto text = kvxPackage ({ "inspect", path ("tilde.upd") });
    EXPECT_EQ (text.exitCode, 1);
    // The message gives the bytes in hex and names the digit range it expected.
    EXPECT_TRUE (text.output.contains ("version bytes 0x7E 0x7E 0x7E are not three digits 0 to 9")) << text.output;
}
