// kvx-devsim: a virtual KVX-70 on the virtual HID bus, so that an update can run, be
// tested and be shown without hardware.

#include "tools/ToolSupport.h"
#include "tools/devsim/BusDevice.h"
#include "tools/devsim/BusIntruder.h"
#include "tools/devsim/UsbGadget.h"
#include "tools/devsim/VirtualController.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace
{
    using toolSupport::Option;
    using toolSupport::flag;

    // Exit codes of a run. With --proof their meaning changes: complete means the bus refused the
    // peer and incomplete that it did not. Usage errors come from toolSupport::usageError instead.
    constexpr int exitComplete = toolSupport::exitSuccess;
    constexpr int exitIncomplete = toolSupport::exitFailure;
    // Returned when no connection was made before the deadline, including a gadget that could not
    // be bound. finish prints no summary for this code, because no update was served.
    constexpr int exitNoUpdater = 3;

    // Like a controller plugged in before the updater starts: try the bus this often.
    constexpr int connectRetryMs = 250;

    // A library that closes the connection at once (it refuses this device) is asked again
    // after a pause that doubles up to this limit, not in a tight loop.
    constexpr int closedAtOnceMs = 2000;
    // Traced through execute: the pauses between refused connections run 250, 500, 1000, 2000,
    // 4000, 8000, 8000 ms. They stay at 8000 until an updater keeps the connection open longer
    // than closedAtOnceMs.
    constexpr int backOffLimitMs = 8000;

    // After `finished` with --reboot: time away from the bus before it comes back with its
    // new firmware.
    constexpr int rebootAbsenceMs = 500;
    // Also bounds how long a stalled run takes to notice SIGTERM, since the signal is polled
    // between these pauses.
    constexpr int stallCheckMs = 50;   // how often a stalled controller looks for the end

    // --proof waits this long for the CHALLENGE and again for the library's word, unless
    // --timeout says otherwise: generous, as it only keeps a broken library from hanging.
    constexpr double proofWaitSeconds = 30;

    // Filled by the option handlers through references taken in options(). The defaults here are
    // what a run without options uses.
    struct Settings
    {
        // Sent on every connect. After --reboot only its firmware version is replaced, by the
        // version the received header announced.
        devhid::bus::Hello hello { HID_DEVICE_TYPE_KVX70, 100, "KVX-70 (virtual)" };
        // Added to any late=MS delay of a fault, so --delay 1 with late@200 waits 201 ms before
        // the answer.
        int delayMs = 1;
        // Empty means sections are not written anywhere.
        std::string saveFolder;
        bool reboot = false;
        int rebootPauseMs = 0;
        bool tcp = false;
        // Left empty by the options unless --bus-file is given. main fills it from wineBusFile()
        // when --tcp is set.
        std::string busFile;
        bool gadget = false;
        UsbGadgetOptions usb;
        // 0 means no limit: the Run deadline becomes time_point::max and --proof falls back to
        // proofWaitSeconds.
        double timeoutSeconds = 0;
        // Set by --proof; main then runs intrude() instead of a controller.
        bool intruder = false;
        devhid::bus::ForgedProof proof = devhid::bus::ForgedProof::none;
        VirtualControllerOptions controller;
    };

    // Used both in the rejection ranges and in the help texts, e.g. "0 to 10000".
    std::string between (long lowest, long highest)
    {
        return std::to_string (lowest) + " to " + std::to_string (highest);
    }

    // An option whose argument is a whole number from lowest to highest.
    Option number (const std::string& name, const std::string& argument, long lowest, long highest,
                   const std::string& range, const std::string& text, std::function<void (long)> set)
    {
        // parseInt rejects text outside lowest..highest. set is called only on success, so a
        // rejected value leaves the setting at its default. The problem string is left untouched.
        return { name, argument, range, text, [=] (const std::string& value, std::string&)
        {
            long taken = 0;
            if (! toolSupport::parseInt (value, lowest, highest, taken))
                return false;
            set (taken);
            return true;
        } };
    }

    // --fault, and its short forms that put KIND@ in front of the value.
    Option fault (const std::string& name, const std::string& argument, const std::string& kind,
                  const std::string& text, VirtualControllerOptions& controller)
    {
        // Each occurrence appends one fault, so faults keep the order of the command line; the
        // controller applies the first one that matches. The short forms prefix kind, so
        // "--silent-at header" is parsed as "silent@header".
        return { name, argument, {}, text, [=, &controller] (const std::string& value, std::string& problem)
        {
            ControllerFault fault;
            std::string error;
            if (! ControllerFault::parse (kind + value, fault, error))
            {
                problem = name + " " + error;
                return false;
            }
            controller.faults.push_back (fault);
            return true;
        } };
    }

    // The gadget's options, read by UsbGadget itself.
    Option gadgetOption (const std::string& name, const std::string& argument, const std::string& text,
                         UsbGadgetOptions& usb)
    {
        // The name is passed on, so UsbGadget::takeOption decides which gadget field the value
        // sets and what counts as valid.
        return { name, argument, {}, text, [name, &usb] (const std::string& value, std::string& problem)
        {
            return UsbGadget::takeOption (name, value, usb, problem);
        } };
    }

    // "all" or section numbers 1 to 8 separated by commas, as a bit set (bit K-1 for
    // section K); 0 when malformed.
    uint8_t parseSections (const std::string& text)
    {
        // All eight bits set, one per section.
        if (text == "all")
            return 0xFF;

        uint8_t sections = 0;
        size_t start = 0;

        for (;;)
        {
            const auto comma = text.find (',', start);
            // The last item runs to the end of the text; the others stop before their comma.
            const auto item = text.substr (start, comma == std::string::npos ? std::string::npos : comma - start);
            long number = 0;

            // An empty item, as in "2," or ",3", fails here and makes the whole text malformed.
            if (! toolSupport::parseInt (item, 1, packageLayout::sectionCount, number))
                return 0;

            // Example "2,5": item "2" sets bit 1 (0x02) and item "5" sets bit 4 (0x10), giving
            // 0x12. A repeated number sets the same bit again.
            sections = (uint8_t) (sections | (1u << (number - 1)));

            if (comma == std::string::npos)
                return sections;

            start = comma + 1;
        }
    }

    // Every handler captures s or its members by reference, so the table may only be used while
    // the Settings it was built on lives. A handler returns false to reject its value.
    toolSupport::OptionTable options (Settings& s)
    {
        // The largest int32_t, so the cast to hello.deviceType cannot overflow.
        constexpr long largestType = 2147483647L;
        constexpr long mostWorking = 100;
        constexpr long longestPauseMs = 10000;
        constexpr int highestVersion = 9999;
        const auto nameBytes = std::to_string (devhid::bus::productNameCapacity);
        auto& controller = s.controller;

        return {
            number ("--type", "N", 0, largestType, "a device type " + between (0, largestType),
                    "{range} (default 13)", [&s] (long n) { s.hello.deviceType = (int32_t) n; }),
            { "--version", "X.YZ", "X.YZ", "firmware version it reports, " + versionText (0) + " to "
                                           + versionText (highestVersion) + " (default " + versionText (s.hello.firmwareVersion) + ")",
              [&s] (const std::string& value, std::string&)
              {
                  // A negative result marks a value that parseVersion could not read or that lies
                  // outside 0 to highestVersion.
                  s.hello.firmwareVersion = toolSupport::parseVersion (value, 0, highestVersion);
                  return s.hello.firmwareVersion >= 0;
              } },
            { "--name", "TEXT", {}, "product name in HELLO, at most " + nameBytes + " bytes (default \"KVX-70 (virtual)\")",
              [&s, nameBytes] (const std::string& value, std::string& problem)
              {
                  // The limit counts bytes, not characters, so a UTF-8 name reaches it sooner.
                  if (value.size() > devhid::bus::productNameCapacity)
                  {
                      problem = "--name is longer than " + nameBytes + " bytes";
                      return false;
                  }
                  // The one name serves both HELLO on the bus and the gadget's USB product string.
                  s.hello.productName = s.usb.productName = value;
                  return true;
              } },
            number ("--delay", "MS", 0, longestPauseMs, between (0, longestPauseMs) + " ms",
                    "pause before each answer, {range} (default 1)", [&s] (long n) { s.delayMs = (int) n; }),
            { "--working", "N", between (0, mostWorking) + " or endless",
              "'working' answers before 'finished', {range} (default 3);\n"
              "'endless': 'working' for ever, it never finishes",
              [&controller, mostWorking] (const std::string& value, std::string&)
              {
                  long n = 0;
                  // "endless" is checked before the number, since parseInt would reject it.
                  if (value == "endless")
                      controller.workingAnswers = VirtualControllerOptions::endlessWorking;
                  else if (toolSupport::parseInt (value, 0, mostWorking, n))
                      controller.workingAnswers = (int) n;
                  else
                      return false;
                  return true;
              } },
            { "--end-alt", "SECTIONS", "all or section numbers " + between (1, packageLayout::sectionCount),
              "answer sectionEndAlt (0xFB) instead of sectionEnd at the end of\n"
              "these sections: {range} such as 2,5",
              [&controller] (const std::string& value, std::string&)
              {
                  // parseSections returns 0 for malformed text, which is what rejects it here.
                  controller.sectionEndAlt = parseSections (value);
                  return controller.sectionEndAlt != 0;
              } },
            { "--save", "DIR", {}, "save each section received as DIR/section-K.bin",
              [&s] (const std::string& value, std::string&) { s.saveFolder = value; return true; } },
            flag ("--reboot", "after 'finished', leave the bus at once and come back with the\nnew version", s.reboot),
            number ("--reboot-pause", "MS", 0, longestPauseMs, between (0, longestPauseMs) + " ms",
                    "with --reboot, stay this long after 'finished' before leaving,\n{range} (default 0)",
                    [&s] (long n) { s.rebootPauseMs = (int) n; }),
            fault ("--fault", "KIND@POINT", {},
                   "misbehave at POINT (may be given more than once; the first\n"
                   "that matches a report applies). KIND is one of:\n"
                   "  silent        take the report, do nothing, answer nothing\n"
                   "  wrong         take it and answer 0xFD (which no step accepts)\n"
                   "  answer=0xNN   take it and answer this code instead\n"
                   "  late=MS       act on it, answer MS milliseconds late\n"
                   "  leave         act on it, answer, then leave the bus\n"
                   "  duplicate     act on it and send its answer twice\n"
                   "  garbage       take it and answer random bytes of any length\n"
                   "  flood=N       act on it; N stale, zeroed and garbage reports\n"
                   "                come before its answer\n"
                   "  unsolicited   act on it, answer, then send a control report\n"
                   "                of its own (a knob turned)\n"
                   "  stall         take it, answer nothing and read no report\n"
                   "                any more, staying plugged in (a wedged\n"
                   "                endpoint: the updater's writes fill its\n"
                   "                buffers, then wait); it ends on SIGTERM\n"
                   "                or at --timeout", controller),
            fault ("--silent-at", "POINT", "silent@", "the same as --fault silent@POINT", controller),
            fault ("--wrong-at", "POINT", "wrong@", "the same as --fault wrong@POINT", controller),
            number ("--leave-after", "N", 1, 100000000, "a number of reports from 1",
                    "leave the bus when the Nth report comes, without answering it",
                    [&controller] (long n) { controller.leaveAfterReports = (int) n; }),
            { "--timeout", "SECONDS", "a number of seconds above 0, at most 86400",
              "give up after this long in all (default: never; with --proof 30)",
              [&s] (const std::string& value, std::string&)
              {
                  char* end = nullptr;
                  s.timeoutSeconds = std::strtod (value.c_str(), &end);
                  // strtod must consume the whole text. The empty check is needed because for ""
                  // end already points at the terminating zero. NaN fails both comparisons and is
                  // rejected.
                  return ! value.empty() && *end == '\0' && s.timeoutSeconds > 0 && s.timeoutSeconds <= 86400;
              } },
            flag ("--tcp", "use the TCP bus of the Windows library on 127.0.0.1 instead,\n"
                           "e.g. the updater running under Wine on this machine: the\n"
                           "port and the bus key come from the library's bus file", s.tcp),
            { "--bus-file", "PATH", {}, "that file (default: in the Wine prefix, WINEPREFIX or\n"
                                        "~/.wine, drive_c/users/USER/AppData/Local/devhid/bus)",
              [&s] (const std::string& value, std::string& problem)
              {
                  // The path is stored even when empty, but an empty one is rejected with its own
                  // message.
                  s.busFile = value;
                  if (value.empty())
                      problem = "--bus-file needs a path";
                  return ! value.empty();
              } },
            { "--proof", "KIND", "none, wrong-key or replayed",
              "instead of playing the controller, play a peer that tries to\n"
              "become a device with a proof the library must refuse: none\n"
              "(no proof), wrong-key (one made with another key) or replayed\n"
              "(the right key's proof for another nonce); see below",
              [&s] (const std::string& value, std::string&)
              {
                  // Marked before the kind is parsed. An unknown kind still fails the option, and
                  // main stops on the usage error before intrude is reached.
                  s.intruder = true;
                  return devhid::bus::parseForgedProof (value, s.proof);
              } },
            flag ("--gadget", "be a USB HID device instead, through the kernel's configfs gadget\n"
                              "framework (root; configfs mounted, libcomposite, usb_f_hid and a UDC\n"
                              "such as dummy_hcd loaded): product string \"KVX-70\" (or --name),\n"
                              "bcdDevice from --version, 64-byte reports on /dev/hidgN. Leaving\n"
                              "unbinds it from the UDC, coming back binds it again; it is removed\n"
                              "when kvx-devsim ends, also on SIGTERM or SIGINT", s.gadget),
            gadgetOption ("--usb-id", "VID:PID", "the gadget's USB vendor and product id, hexadecimal (default 1234:5678)", s.usb),
            gadgetOption ("--report-id", "N", "the gadget's reports carry report ID N, 1 to 255 (default: no ID)", s.usb),
            gadgetOption ("--udc", "NAME", "the USB device controller to bind to (default: the first free one)", s.usb),
            toolSupport::helpOption(),
        };
    }

    std::string help (const toolSupport::OptionTable& table)
    {
        // The retry interval and back-off limit come from the constants, so the text follows them;
        // backOffLimitMs / 1000 gives the "8 s" shown.
        const auto retry = std::to_string (connectRetryMs) + " ms";

        return toolSupport::helpText (
               "Usage: kvx-devsim [OPTIONS]\n"
               "\n"
               "A virtual KVX-70 controller on the virtual HID bus: the socket DEVHID_BUS names, else\n"
               "$XDG_RUNTIME_DIR/devhid/bus or /tmp/devhid-<uid>/bus; it joins only its own user's bus.\n"
               "It connects (retrying every " + retry + " until an updater listens), says HELLO and answers the\n"
               "updater's reports as the controller does: headerAccepted, proceed with the percent\n"
               "of the announced data received, sectionEnd at each section's end, then 'working'\n"
               "a few times and 'finished' when every section matched the header's length and CRC,\n"
               "otherwise 0xFD. It stays on the bus until the updater closes, then prints a summary.\n",
               table,
               "POINT is one of: header, section:K (the start of section K, 1 to 8),\n"
               "data:N (the Nth data report, from 1), status (the first status query),\n"
               "status:N (the Nth status query).\n"
               "It checks every report it acts on: a report whose reserved bytes are not zero is\n"
               "answered 0xFD, and a header whose payload size does not cover its sections is\n"
               "noted; after either, the status query is answered 0xFD, never 'finished'.\n"
               "When the library closes the connection at once, it waits " + retry + " before it asks\n"
               "again, doubling to at most " + std::to_string (backOffLimitMs / 1000) + " s.\n"
               "With --proof it connects as above, takes the library's CHALLENGE, answers it with\n"
               "that proof and tells whether the library closed the connection without taking it.\n"
               "\n"
               "Exit status: 0 the update received was complete and correct ('finished' answered),\n"
               "1 it was incomplete or incorrect, 2 usage error, 3 no updater listened in time or\n"
               "the bus failed. With --proof: 0 the bus refused the peer, 1 it did not (the\n"
               "connection stayed open, the library sent bytes, or it asked for no proof).\n");
    }

    int usageError (const std::string& message)
    {
        return toolSupport::usageError ("kvx-devsim", message);
    }

    // Flushed at once, so each line reaches a reader even when stdout is a pipe or a file and
    // therefore fully buffered.
    void say (const std::string& line)
    {
        std::printf ("%s\n", line.c_str());
        std::fflush (stdout);
    }

    // Where the Windows library under Wine writes its bus file: the user's local application
    // data in the Wine prefix, whose Windows user is named after the Linux one.
    std::string wineBusFile()
    {
        const char* prefix = std::getenv ("WINEPREFIX");
        const char* home = std::getenv ("HOME");
        // An empty WINEPREFIX counts as unset. Without HOME the folder becomes "/.wine".
        const std::string folder = prefix != nullptr && *prefix != '\0' ? prefix
                                                                         : std::string (home != nullptr ? home : "") + "/.wine";
        const char* user = std::getenv ("USER");
        // An empty or missing USER falls back to the password entry of the real user id. If both
        // fail, the name stays empty.
        std::string name = user != nullptr ? user : "";
        if (name.empty())
            if (const auto* entry = ::getpwuid (::getuid()))
                name = entry->pw_name;
        return folder + "/drive_c/users/" + name + "/AppData/Local/devhid/bus";
    }

    // The port and the key of the library listening now; false while there is no whole file.
    bool readBusFile (const std::string& path, uint16_t& port, devhid::bus::Key& key)
    {
        std::ifstream file (path, std::ios::binary);
        if (! file)
            return false;
        // The whole file is read as bytes. parseBusFile decides whether it is complete, so a file
        // still being written only means another retry.
        const std::string text ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        return devhid::bus::parseBusFile (text, port, key);
    }

    using Clock = std::chrono::steady_clock;

    // Device is the bus device (devhid::bus::BusDevice) or a USB gadget (UsbGadget).
    template <class Device>
    class Run
    {
    public:
        // Example: --timeout 1.5 puts the deadline 1500 ms after construction. The controller
        // reports its progress through say.
        explicit Run (const Settings& s)
            : settings (s),
              controller (s.controller, say),
              deadline (s.timeoutSeconds > 0
                            ? Clock::now() + std::chrono::milliseconds ((long long) (s.timeoutSeconds * 1000))
                            : Clock::time_point::max())
        {
            // Compiled only for the gadget, so BusDevice needs no configure method.
            if constexpr (std::is_same<Device, UsbGadget>::value)
                device.configure (s.usb);
        }

        int execute()
        {
            if (settings.gadget)
                say ("kvx-devsim: a USB gadget \"" + settings.usb.productName + "\"");
            else
                say ("kvx-devsim: waiting for an updater on "
                     + (settings.tcp ? "the TCP bus of " + settings.busFile
                                     : devhid::bus::busPath()));

            // Zero means the last connection was not refused at once; the next refusal starts
            // again at connectRetryMs.
            int backOffMs = 0;

            for (;;)
            {
                if (! connect (settings.hello))
                    return finish (exitNoUpdater, "no updater listened in time");

                const auto connected = Clock::now();
                // reportsHandled() is checked right after, so an updater that sent even one report
                // is not treated as a refusal.
                const auto ending = serve();

                // An updater that closed before sending anything: wait for the next one.
                // Closed at once, it refuses this device: ask again later, less often each
                // time, rather than in a tight loop.
                if (ending == Ending::updaterLeft && controller.reportsHandled() == 0)
                {
                    // Example: a close 300 ms after connecting is under closedAtOnceMs (2000), so
                    // it counts as a refusal and the back-off grows.
                    if (Clock::now() - connected < std::chrono::milliseconds (closedAtOnceMs))
                    {
                        backOffMs = backOffMs == 0 ? connectRetryMs : std::min (backOffMs * 2, backOffLimitMs);
                        say ("kvx-devsim: the bus closed the connection at once; trying again in "
                             + std::to_string (backOffMs) + " ms");

                        if (! pause (backOffMs))
                            return finish (exitNoUpdater, "no updater listened in time");
                        continue;
                    }

                    backOffMs = 0;
                    say ("kvx-devsim: the updater left; waiting for the next one");
                    continue;
                }

                if (ending == Ending::timeLimit)
                    say ("kvx-devsim: time limit reached");
                else if (ending == Ending::updaterLeft)
                    say ("kvx-devsim: the updater left the bus");

                // serve returns finished only with --reboot, so without it the run ends through
                // the summary below once the updater closes.
                if (ending == Ending::finished)
                    return reboot();

                // Also reached for Ending::left: a leave fault, --leave-after, or a stall ended by
                // a signal.
                return finish (controller.complete() ? exitComplete : exitIncomplete, {});
            }
        }

    private:
        // finished: 'finished' was answered with --reboot set. left: this side left the bus.
        // updaterLeft: the connection closed or a send failed. timeLimit: the deadline passed
        // while waiting for a report.
        enum class Ending { finished, left, updaterLeft, timeLimit };

        // Returns -1 when there is no limit, otherwise the milliseconds left clamped at 0. The
        // largest --timeout, 86400 s, gives 86,400,000 ms, which fits in an int.
        int millisecondsLeft() const
        {
            if (deadline == Clock::time_point::max())
                return -1;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
            return (int) std::max<long long> (0, left);
        }

        // Sleeps, within the time limit; false when the limit is reached.
        bool pause (int milliseconds)
        {
            // Example: with 100 ms left, pause(250) sleeps 100 ms and returns false. With no limit
            // it sleeps the full time and returns true.
            const int left = millisecondsLeft();
            if (left == 0)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (left < 0 ? milliseconds : std::min (left, milliseconds)));
            return millisecondsLeft() != 0;
        }

        bool connect (const devhid::bus::Hello& hello)
        {
            // One more try after the last pause, even when it reached the limit.
            while (! plugIn (device, hello))
            {
                // Checked after each failed try, so even with the deadline already passed one
                // attempt is made. The plugIn overload is chosen by the type of device.
                if (millisecondsLeft() == 0)
                    return false;
                // The result is not needed: the next failed try checks the deadline above.
                pause (connectRetryMs);
            }

            say ("kvx-devsim: on the bus as device type " + std::to_string (hello.deviceType)
                 + ", firmware " + versionText (hello.firmwareVersion));
            return true;
        }

        // The bus file is read at every attempt: each start of the library has a new port
        // and key.
        bool connectTcp (devhid::bus::BusDevice& bus, const devhid::bus::Hello& hello)
        {
            uint16_t port = 0;
            devhid::bus::Key key;
            // The && skips connecting while the bus file is missing or incomplete.
            return readBusFile (settings.busFile, port, key) && bus.connectTcp (hello, port, &key);
        }

        // A bus listener of another user is refused; that is said once, not at every retry.
        bool plugIn (devhid::bus::BusDevice& bus, const devhid::bus::Hello& hello)
        {
            if (settings.tcp ? connectTcp (bus, hello) : bus.connect (hello))
                return true;

            // Only a refusal that differs from the last one printed is shown, so retries against
            // the same foreign listener stay quiet.
            if (! bus.refusal().empty() && bus.refusal() != refusalSaid)
            {
                refusalSaid = bus.refusal();
                std::cerr << "kvx-devsim: " << refusalSaid << "\n";
            }

            return false;
        }

        // A gadget that cannot be bound will not be later: say why and give up at once.
        bool plugIn (UsbGadget& gadget, const devhid::bus::Hello& hello)
        {
            if (gadget.connect (hello))
            {
                say ("kvx-devsim: bound to " + gadget.boundController() + ", reports on " + gadget.nodePath());
                return true;
            }

            std::cerr << "kvx-devsim: " << gadget.lastError() << '\n';
            // Setting the deadline to now makes millisecondsLeft() 0, so connect returns false at
            // once and execute exits with exitNoUpdater.
            deadline = Clock::now();
            return false;
        }

        Ending serve()
        {
            std::vector<uint8_t> report;

            for (;;)
            {
                // Waits at most until the deadline. The gadget's receiveOutput is compared against
                // the same BusDevice::Received values.
                const auto received = device.receiveOutput (report, millisecondsLeft());

                if (received == devhid::bus::BusDevice::Received::timeout)
                    return Ending::timeLimit;

                if (received == devhid::bus::BusDevice::Received::closed)
                    return Ending::updaterLeft;

                // The answer carries the reports to send, their timing and what the device does
                // next.
                const auto answer = controller.handle (report.data(), report.size());

                // The section is written before its answer goes out, so a file exists even if the
                // updater leaves during the answer.
                if (answer.completedSection != 0)
                    save (answer.completedSection);

                // A failed send means the other side has gone, so it is treated like a closed
                // connection.
                if (! play (answer))
                    return Ending::updaterLeft;

                if (answer.stopReading)
                {
                    say ("kvx-devsim: stopped reading output reports at report "
                         + std::to_string (controller.reportsHandled()));
                    return stayWithoutReading();
                }

                if (answer.leave)
                {
                    device.disconnect();
                    say ("kvx-devsim: left the bus at report " + std::to_string (controller.reportsHandled()));
                    return Ending::left;
                }

                // A controller that has finished reboots when told to; otherwise it stays,
                // as hardware stays plugged in, so that its last answer is read before it
                // goes (a device that leaves takes its waiting reports with it).
                if (controller.finishedAnswered() && settings.reboot)
                    return Ending::finished;
            }
        }

        // A wedged controller: plugged in, reading nothing, until it is told to end or the
        // time limit comes.
        Ending stayWithoutReading()
        {
            // UsbGadget::signalled is polled every stallCheckMs until a signal is noted or pause
            // reports the deadline.
            while (! UsbGadget::signalled())
                if (! pause (stallCheckMs))
                    return Ending::timeLimit;

            return Ending::left;
        }

        // Sends what the controller answers, in its order. False when the updater is gone.
        bool play (const VirtualController::Answer& answer)
        {
            // The flood reports go first. The delay applies only to the answer itself, and
            // unsolicited reports follow it. Any failed send stops the rest.
            for (const auto& report : answer.before)
                if (! device.sendInput (report.data(), report.size()))
                    return false;

            if (answer.send)
            {
                const int delay = settings.delayMs + answer.delayMs;
                if (delay > 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (delay));

                const auto input = VirtualController::answerReport (answer);
                if (! device.sendInput (input.data(), input.size()))
                    return false;
            }

            for (const auto& report : answer.after)
                if (! device.sendInput (report.data(), report.size()))
                    return false;

            return true;
        }

        void save (int number)
        {
            if (settings.saveFolder.empty())
                return;

            const auto path = settings.saveFolder + "/section-" + std::to_string (number) + ".bin";
            const auto& data = controller.receivedSection (number);
            FILE* file = std::fopen (path.c_str(), "wb");
            // An empty section still creates an empty file, since fwrite is skipped for it.
            bool written = file != nullptr && (data.empty() || std::fwrite (data.data(), 1, data.size(), file) == data.size());

            if (file != nullptr && std::fclose (file) != 0)
                written = false;

            if (! written)
                std::cerr << "kvx-devsim: cannot write '" << path << "'\n";
        }

        int reboot()
        {
            // Judged before leaving: the reports after reconnecting are not handled by the
            // controller.
            const int result = controller.complete() ? exitComplete : exitIncomplete;

            // It leaves as soon as it has answered: the library keeps an announced report
            // readable after its device has gone.
            if (settings.rebootPauseMs > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (settings.rebootPauseMs));
            device.disconnect();
            say ("reboot: left the bus");
            std::this_thread::sleep_for (std::chrono::milliseconds (rebootAbsenceMs));

            auto hello = settings.hello;
            // The controller's view of the version the update announced, so the updater sees the
            // new firmware after the reboot.
            hello.firmwareVersion = controller.announcedVersion();

            // A failed reconnect keeps the result already earned and only adds a note.
            if (! connect (hello))
                return finish (result, "the updater was gone after the reboot");

            // Back with the new firmware: stay until the updater closes.
            std::vector<uint8_t> ignored;
            // Reports are read and dropped until the connection closes or the deadline passes;
            // either ends the run with the same result.
            while (device.receiveOutput (ignored, millisecondsLeft()) == devhid::bus::BusDevice::Received::report)
            {
            }

            return finish (result, {});
        }

        int finish (int code, const std::string& note)
        {
            if (! note.empty())
                say ("kvx-devsim: " + note);

            // Every other code comes after a connection, so the controller has something to
            // summarize.
            if (code != exitNoUpdater)
                say ("summary: " + controller.summary());

            return code;
        }

        // A reference: a Run must not outlive the Settings it was built from, which main
        // guarantees by using each Run as a temporary.
        const Settings& settings;
        // Declared before device, so it is constructed first and destroyed after it.
        VirtualController controller;
        Device device;
        std::string refusalSaid;
        Clock::time_point deadline;
    };

    // --proof: a peer that tries to become a device with a proof the library must refuse.
    int intrude (const Settings& settings)
    {
        // The same wait bounds both the search for a listener and devhid::bus::intrude, e.g. 30000
        // ms each without --timeout.
        const auto waitMs = (int) ((settings.timeoutSeconds > 0 ? settings.timeoutSeconds : proofWaitSeconds) * 1000);
        const auto deadline = Clock::now() + std::chrono::milliseconds (waitMs);
        const auto peer = "a peer with " + devhid::bus::describe (settings.proof);
        devhid::bus::Key key {};
        std::string refusal;
        // The connection descriptor; negative while none has been made.
        int connected = -1;

        say ("kvx-devsim: " + peer + " on " + (settings.tcp ? "the TCP bus of " + settings.busFile
                                                            : devhid::bus::busPath()));

        for (;;)
        {
            uint16_t port = 0;

            // Only the Unix socket path fills refusal, so a TCP run never prints one.
            if (! settings.tcp)
                connected = devhid::bus::openBusConnection (devhid::bus::busPath(), refusal);
            else if (readBusFile (settings.busFile, port, key))
                connected = devhid::bus::openTcpBusConnection (port);

            if (connected >= 0)
                break;

            // Checked after a failed attempt, so at least one attempt is always made.
            if (Clock::now() >= deadline)
            {
                if (! refusal.empty())
                    std::cerr << "kvx-devsim: " << refusal << '\n';
                say ("kvx-devsim: no updater listened in time");
                return exitNoUpdater;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (connectRetryMs));
        }

        // The key is read from the bus file only with --tcp; intrude uses it to form the chosen
        // proof.
        const auto intrusion = devhid::bus::intrude (connected, settings.proof, key, waitMs);

        if (intrusion.refused)
        {
            say ("kvx-devsim: the bus refused " + peer + ": it closed the connection without taking it");
            return exitComplete;
        }

        std::cerr << "kvx-devsim: the bus did not refuse " << peer << ": " << intrusion.seen << '\n';
        return exitIncomplete;
    }
}

int main (int argc, char* argv[])
{
    Settings settings;
    const auto table = options (settings);
    const std::vector<std::string> arguments (argv + 1, argv + argc);

    // Looked for before parsing, so --help prints the help even alongside otherwise invalid
    // options.
    if (std::any_of (arguments.begin(), arguments.end(), toolSupport::isHelp))
    {
        std::cout << help (table);
        return toolSupport::exitSuccess;
    }

    const auto problem = toolSupport::takeOptions (table, arguments);

    if (! problem.empty())
        return usageError (problem);

    if (settings.tcp && settings.busFile.empty())
        settings.busFile = wineBusFile();

    if (! settings.saveFolder.empty())
    {
        ::mkdir (settings.saveFolder.c_str(), 0777);
        struct stat info {};
        if (::stat (settings.saveFolder.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return usageError ("--save '" + settings.saveFolder + "' is not a folder and cannot be made one");
    }

    // Checked after every option is taken, so the order on the command line does not matter.
    if (settings.gadget && settings.tcp)
        return usageError ("--gadget and --tcp exclude each other");

    if (settings.gadget && settings.intruder)
        return usageError ("--gadget and --proof exclude each other");

    if (settings.intruder)
        return intrude (settings);

    if (settings.gadget)
    {
        // Signal handling is installed only for the gadget, whose configfs entries must be removed
        // when the program ends.
        UsbGadget::endOnSignals();
        return Run<UsbGadget> (settings).execute();
    }

    // The default: the Unix socket bus, or the TCP bus with --tcp.
    return Run<devhid::bus::BusDevice> (settings).execute();
}
