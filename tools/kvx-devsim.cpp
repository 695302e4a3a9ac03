// kvx-devsim: a virtual KVX-70 on the virtual HID bus, so that an update can run, be
// tested and be shown without hardware.

#include "tools/devsim/BusDevice.h"
#include "tools/devsim/UsbGadget.h"
#include "tools/devsim/VirtualController.h"
#include "update/UpdatePackage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
    constexpr int exitComplete = 0;
    constexpr int exitIncomplete = 1;
    constexpr int exitUsage = 2;
    constexpr int exitNoUpdater = 3;

    // Like a controller plugged in before the updater starts: try the bus this often.
    constexpr int connectRetryMs = 250;

    // A library that closes the connection at once (it refuses this device) is asked again
    // after a pause that doubles up to this limit, not in a tight loop.
    constexpr int closedAtOnceMs = 2000;
    constexpr int backOffLimitMs = 8000;

    // After `finished` with --reboot: time away from the bus before it comes back with its
    // new firmware.
    constexpr int rebootAbsenceMs = 500;
    constexpr int stallCheckMs = 50;   // how often a stalled controller looks for the end

    const char* const help =
        "Usage: kvx-devsim [OPTIONS]\n"
        "\n"
        "A virtual KVX-70 controller on the virtual HID bus: the socket DEVHID_BUS names, else\n"
        "$XDG_RUNTIME_DIR/devhid/bus or /tmp/devhid-<uid>/bus; it joins only its own user's bus.\n"
        "It connects (retrying every 250 ms until an updater listens), says HELLO and answers the\n"
        "updater's reports as the controller does: headerAccepted, proceed with the percent\n"
        "of the announced data received, sectionEnd at each section's end, then 'working'\n"
        "a few times and 'finished' when every section matched the header's length and CRC,\n"
        "otherwise 0xFD. It stays on the bus until the updater closes, then prints a summary.\n"
        "\n"
        "  --type N            device type (default 13)\n"
        "  --version X.YZ      firmware version it reports (default 1.00)\n"
        "  --name TEXT         product name in HELLO (default \"KVX-70 (virtual)\")\n"
        "  --delay MS          pause before each answer, 0 to 10000 (default 1)\n"
        "  --working N         'working' answers before 'finished', 0 to 100 (default 3);\n"
        "                      'endless': 'working' for ever, it never finishes\n"
        "  --end-alt SECTIONS  answer sectionEndAlt (0xFB) instead of sectionEnd at the end of\n"
        "                      these sections: 'all' or numbers 1 to 8 such as 2,5\n"
        "  --save DIR          save each section received as DIR/section-K.bin\n"
        "  --reboot            after 'finished', leave the bus at once and come back with the\n"
        "                      new version\n"
        "  --reboot-pause MS   with --reboot, stay this long after 'finished' before leaving,\n"
        "                      0 to 10000 (default 0)\n"
        "  --fault KIND@POINT  misbehave at POINT (may be given more than once; the first\n"
        "                      that matches a report applies). KIND is one of:\n"
        "                        silent        take the report, do nothing, answer nothing\n"
        "                        wrong         take it and answer 0xFD (which no step accepts)\n"
        "                        answer=0xNN   take it and answer this code instead\n"
        "                        late=MS       act on it, answer MS milliseconds late\n"
        "                        leave         act on it, answer, then leave the bus\n"
        "                        duplicate     act on it and send its answer twice\n"
        "                        garbage       take it and answer random bytes of any length\n"
        "                        flood=N       act on it; N stale, zeroed and garbage reports\n"
        "                                      come before its answer\n"
        "                        unsolicited   act on it, answer, then send a control report\n"
        "                                      of its own (a knob turned)\n"
        "                        stall         take it, answer nothing and read no report\n"
        "                                      any more, staying plugged in (a wedged\n"
        "                                      endpoint: the updater's writes fill its\n"
        "                                      buffers, then wait); it ends on SIGTERM\n"
        "                                      or at --timeout\n"
        "  --silent-at POINT   the same as --fault silent@POINT\n"
        "  --wrong-at POINT    the same as --fault wrong@POINT\n"
        "  --leave-after N     leave the bus when the Nth report comes, without answering it\n"
        "  --timeout SECONDS   give up after this long in all (default: never)\n"
        "  --tcp               use the TCP bus of the Windows library on 127.0.0.1 instead,\n"
        "                      e.g. the updater running under Wine on this machine: the\n"
        "                      port and the bus key come from the library's bus file\n"
        "  --bus-file PATH     that file (default: in the Wine prefix, WINEPREFIX or\n"
        "                      ~/.wine, drive_c/users/USER/AppData/Local/devhid/bus)\n"
        "%s"
        "  -h, --help          show this help\n"
        "\n"
        "POINT is one of: header, section:K (the start of section K, 1 to 8),\n"
        "data:N (the Nth data report, from 1), status (the first status query),\n"
        "status:N (the Nth status query).\n"
        "It checks every report it acts on: a report whose reserved bytes are not zero is\n"
        "answered 0xFD, and a header whose payload size does not cover its sections is\n"
        "noted; after either, the status query is answered 0xFD, never 'finished'.\n"
        "When the library closes the connection at once, it waits 250 ms before it asks\n"
        "again, doubling to at most 8 s.\n"
        "\n"
        "Exit status: 0 the update received was complete and correct ('finished' answered),\n"
        "1 it was incomplete or incorrect, 2 usage error, 3 no updater listened in time or\n"
        "the bus failed.\n";

    struct Settings
    {
        devhidBus::Hello hello { HID_DEVICE_TYPE_KVX70, 100, "KVX-70 (virtual)" };
        int delayMs = 1;
        std::string saveFolder;
        bool reboot = false;
        int rebootPauseMs = 0;
        bool tcp = false;
        std::string busFile;
        bool gadget = false;
        UsbGadgetOptions usb;
        double timeoutSeconds = 0;
        VirtualControllerOptions controller;
    };

    int usageError (const std::string& message)
    {
        std::cerr << "kvx-devsim: " << message << '\n';
        return exitUsage;
    }

    void say (const std::string& line)
    {
        std::printf ("%s\n", line.c_str());
        std::fflush (stdout);
    }

    // "X.YZ", 0.00 to 99.99; -1 when malformed.
    int parseVersion (const std::string& text)
    {
        const auto dot = text.find ('.');
        if (dot == std::string::npos || dot == 0 || dot > 2 || text.size() != dot + 3)
            return -1;

        for (size_t i = 0; i < text.size(); ++i)
            if (i != dot && (text[i] < '0' || text[i] > '9'))
                return -1;

        return std::atoi (text.substr (0, dot).c_str()) * 100 + std::atoi (text.substr (dot + 1).c_str());
    }

    // A decimal integer within [low, high]; false when malformed or outside.
    bool parseInt (const std::string& text, long low, long high, long& value)
    {
        if (text.empty() || text.size() > 10)
            return false;

        char* end = nullptr;
        value = std::strtol (text.c_str(), &end, 10);
        return *end == '\0' && value >= low && value <= high;
    }

    // Where the Windows library under Wine writes its bus file: the user's local application
    // data in the Wine prefix, whose Windows user is named after the Linux one.
    std::string wineBusFile()
    {
        const char* prefix = std::getenv ("WINEPREFIX");
        const char* home = std::getenv ("HOME");
        const std::string folder = prefix != nullptr && *prefix != '\0' ? prefix
                                                                         : std::string (home != nullptr ? home : "") + "/.wine";
        const char* user = std::getenv ("USER");
        std::string name = user != nullptr ? user : "";
        if (name.empty())
            if (const auto* entry = ::getpwuid (::getuid()))
                name = entry->pw_name;
        return folder + "/drive_c/users/" + name + "/AppData/Local/devhid/bus";
    }

    // The port and the key of the library listening now; false while there is no whole file.
    bool readBusFile (const std::string& path, uint16_t& port, devhidBus::Key& key)
    {
        std::ifstream file (path, std::ios::binary);
        if (! file)
            return false;
        const std::string text ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        return devhidBus::parseBusFile (text, port, key);
    }

    // "all" or section numbers 1 to 8 separated by commas, as a bit set (bit K-1 for
    // section K); 0 when malformed.
    uint8_t parseSections (const std::string& text)
    {
        if (text == "all")
            return 0xFF;

        uint8_t sections = 0;
        size_t start = 0;

        for (;;)
        {
            const auto comma = text.find (',', start);
            const auto item = text.substr (start, comma == std::string::npos ? std::string::npos : comma - start);
            long number = 0;

            if (! parseInt (item, 1, packageLayout::sectionCount, number))
                return 0;

            sections = (uint8_t) (sections | (1u << (number - 1)));

            if (comma == std::string::npos)
                return sections;

            start = comma + 1;
        }
    }

    using Clock = std::chrono::steady_clock;

    // Device is the bus device (devhidBus::BusDevice) or a USB gadget (UsbGadget).
    template <class Device>
    class Run
    {
    public:
        explicit Run (const Settings& s)
            : settings (s),
              controller (s.controller, say),
              deadline (s.timeoutSeconds > 0
                            ? Clock::now() + std::chrono::milliseconds ((long long) (s.timeoutSeconds * 1000))
                            : Clock::time_point::max())
        {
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
                                     : devhidBus::busPath()));

            int backOffMs = 0;

            for (;;)
            {
                if (! connect (settings.hello))
                    return finish (exitNoUpdater, "no updater listened in time");

                const auto connected = Clock::now();
                const auto ending = serve();

                // An updater that closed before sending anything: wait for the next one.
                // Closed at once, it refuses this device: ask again later, less often each
                // time, rather than in a tight loop.
                if (ending == Ending::updaterLeft && controller.reportsHandled() == 0)
                {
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

                if (ending == Ending::finished)
                    return reboot();

                return finish (controller.complete() ? exitComplete : exitIncomplete, {});
            }
        }

    private:
        enum class Ending { finished, left, updaterLeft, timeLimit };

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
            const int left = millisecondsLeft();
            if (left == 0)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (left < 0 ? milliseconds : std::min (left, milliseconds)));
            return millisecondsLeft() != 0;
        }

        bool connect (const devhidBus::Hello& hello)
        {
            // One more try after the last pause, even when it reached the limit.
            while (! plugIn (device, hello))
            {
                if (millisecondsLeft() == 0)
                    return false;
                pause (connectRetryMs);
            }

            say ("kvx-devsim: on the bus as device type " + std::to_string (hello.deviceType)
                 + ", firmware " + versionText (hello.firmwareVersion));
            return true;
        }

        // The bus file is read at every attempt: each start of the library has a new port
        // and key.
        bool connectTcp (devhidBus::BusDevice& bus, const devhidBus::Hello& hello)
        {
            uint16_t port = 0;
            devhidBus::Key key;
            return readBusFile (settings.busFile, port, key) && bus.connectTcp (hello, port, &key);
        }

        // A bus listener of another user is refused; that is said once, not at every retry.
        bool plugIn (devhidBus::BusDevice& bus, const devhidBus::Hello& hello)
        {
            if (settings.tcp ? connectTcp (bus, hello) : bus.connect (hello))
                return true;

            if (! bus.refusal().empty() && bus.refusal() != refusalSaid)
            {
                refusalSaid = bus.refusal();
                std::cerr << "kvx-devsim: " << refusalSaid << "\n";
            }

            return false;
        }

        // A gadget that cannot be bound will not be later: say why and give up at once.
        bool plugIn (UsbGadget& gadget, const devhidBus::Hello& hello)
        {
            if (gadget.connect (hello))
            {
                say ("kvx-devsim: bound to " + gadget.boundController() + ", reports on " + gadget.nodePath());
                return true;
            }

            std::cerr << "kvx-devsim: " << gadget.lastError() << '\n';
            deadline = Clock::now();
            return false;
        }

        Ending serve()
        {
            std::vector<uint8_t> report;

            for (;;)
            {
                const auto received = device.receiveOutput (report, millisecondsLeft());

                if (received == devhidBus::BusDevice::Received::timeout)
                    return Ending::timeLimit;

                if (received == devhidBus::BusDevice::Received::closed)
                    return Ending::updaterLeft;

                const auto answer = controller.handle (report.data(), report.size());

                if (answer.completedSection != 0)
                    save (answer.completedSection);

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
            while (! UsbGadget::signalled())
                if (! pause (stallCheckMs))
                    return Ending::timeLimit;

            return Ending::left;
        }

        // Sends what the controller answers, in its order. False when the updater is gone.
        bool play (const VirtualController::Answer& answer)
        {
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
            bool written = file != nullptr && (data.empty() || std::fwrite (data.data(), 1, data.size(), file) == data.size());

            if (file != nullptr && std::fclose (file) != 0)
                written = false;

            if (! written)
                std::cerr << "kvx-devsim: cannot write '" << path << "'\n";
        }

        int reboot()
        {
            const int result = controller.complete() ? exitComplete : exitIncomplete;

            // It leaves as soon as it has answered: the library keeps an announced report
            // readable after its device has gone.
            if (settings.rebootPauseMs > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (settings.rebootPauseMs));
            device.disconnect();
            say ("reboot: left the bus");
            std::this_thread::sleep_for (std::chrono::milliseconds (rebootAbsenceMs));

            auto hello = settings.hello;
            hello.firmwareVersion = controller.announcedVersion();

            if (! connect (hello))
                return finish (result, "the updater was gone after the reboot");

            // Back with the new firmware: stay until the updater closes.
            std::vector<uint8_t> ignored;
            while (device.receiveOutput (ignored, millisecondsLeft()) == devhidBus::BusDevice::Received::report)
            {
            }

            return finish (result, {});
        }

        int finish (int code, const std::string& note)
        {
            if (! note.empty())
                say ("kvx-devsim: " + note);

            if (code != exitNoUpdater)
                say ("summary: " + controller.summary());

            return code;
        }

        const Settings& settings;
        VirtualController controller;
        Device device;
        std::string refusalSaid;
        Clock::time_point deadline;
    };
}

int main (int argc, char* argv[])
{
    Settings settings;
    const std::vector<std::string> arguments (argv + 1, argv + argc);

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& option = arguments[i];

        if (option == "-h" || option == "--help")
        {
            std::string text = help;
            text.replace (text.find ("%s"), 2, UsbGadget::optionHelp);
            std::cout << text;
            return 0;
        }

        if (option == "--gadget")
        {
            settings.gadget = true;
            continue;
        }

        if (UsbGadget::isOption (option))
        {
            std::string problem;
            if (i + 1 >= arguments.size())
                return usageError (option + " needs a value");
            if (! UsbGadget::takeOption (option, arguments[++i], settings.usb, problem))
                return usageError (problem);
            continue;
        }

        if (option == "--tcp")
        {
            settings.tcp = true;
            continue;
        }

        if (option == "--bus-file")
        {
            if (i + 1 >= arguments.size())
                return usageError (option + " needs a value");
            settings.busFile = arguments[++i];
            if (settings.busFile.empty())
                return usageError ("--bus-file needs a path");
            continue;
        }

        if (option == "--reboot")
        {
            settings.reboot = true;
            continue;
        }

        static const char* const valued[] = { "--type", "--version", "--name", "--delay", "--working",
                                              "--end-alt", "--save", "--reboot-pause", "--fault",
                                              "--silent-at", "--wrong-at", "--leave-after", "--timeout" };

        if (std::find (std::begin (valued), std::end (valued), option) == std::end (valued))
            return usageError ("unknown option '" + option + "' (see --help)");

        if (i + 1 >= arguments.size())
            return usageError (option + " needs a value");

        const auto& value = arguments[++i];
        long number = 0;

        if (option == "--type")
        {
            if (! parseInt (value, 0, 2147483647L, number))
                return usageError ("--type '" + value + "' is not a device type 0 to 2147483647");
            settings.hello.deviceType = (int32_t) number;
        }
        else if (option == "--version")
        {
            settings.hello.firmwareVersion = parseVersion (value);
            if (settings.hello.firmwareVersion < 0)
                return usageError ("--version '" + value + "' is not X.YZ");
        }
        else if (option == "--name")
        {
            if (value.size() > devhidBus::productNameCapacity)
                return usageError ("--name is longer than 64 bytes");
            settings.hello.productName = value;
            settings.usb.productName = value;
        }
        else if (option == "--delay")
        {
            if (! parseInt (value, 0, 10000, number))
                return usageError ("--delay '" + value + "' is not 0 to 10000 ms");
            settings.delayMs = (int) number;
        }
        else if (option == "--working")
        {
            if (value == "endless")
                settings.controller.workingAnswers = VirtualControllerOptions::endlessWorking;
            else if (parseInt (value, 0, 100, number))
                settings.controller.workingAnswers = (int) number;
            else
                return usageError ("--working '" + value + "' is not 0 to 100 or endless");
        }
        else if (option == "--end-alt")
        {
            const auto sections = parseSections (value);
            if (sections == 0)
                return usageError ("--end-alt '" + value + "' is not all or section numbers 1 to 8");
            settings.controller.sectionEndAlt = sections;
        }
        else if (option == "--reboot-pause")
        {
            if (! parseInt (value, 0, 10000, number))
                return usageError ("--reboot-pause '" + value + "' is not 0 to 10000 ms");
            settings.rebootPauseMs = (int) number;
        }
        else if (option == "--fault")
        {
            ControllerFault fault;
            std::string error;
            if (! ControllerFault::parse (value, fault, error))
                return usageError ("--fault " + error);
            settings.controller.faults.push_back (fault);
        }
        else if (option == "--save")
        {
            settings.saveFolder = value;
        }
        else if (option == "--silent-at" || option == "--wrong-at")
        {
            // Short for --fault silent@POINT and --fault wrong@POINT.
            ControllerFault fault;
            std::string error;
            if (! ControllerFault::parse ((option == "--silent-at" ? "silent@" : "wrong@") + value, fault, error))
                return usageError (option + " " + error);
            settings.controller.faults.push_back (fault);
        }
        else if (option == "--leave-after")
        {
            if (! parseInt (value, 1, 100000000, number))
                return usageError ("--leave-after '" + value + "' is not a number of reports from 1");
            settings.controller.leaveAfterReports = (int) number;
        }
        else if (option == "--timeout")
        {
            char* end = nullptr;
            settings.timeoutSeconds = std::strtod (value.c_str(), &end);
            if (value.empty() || *end != '\0' || ! (settings.timeoutSeconds > 0 && settings.timeoutSeconds <= 86400))
                return usageError ("--timeout '" + value + "' is not a number of seconds above 0, at most 86400");
        }
    }

    if (settings.tcp && settings.busFile.empty())
        settings.busFile = wineBusFile();

    if (! settings.saveFolder.empty())
    {
        ::mkdir (settings.saveFolder.c_str(), 0777);
        struct stat info {};
        if (::stat (settings.saveFolder.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return usageError ("--save '" + settings.saveFolder + "' is not a folder and cannot be made one");
    }

    if (settings.gadget && settings.tcp)
        return usageError ("--gadget and --tcp exclude each other");

    if (settings.gadget)
    {
        UsbGadget::endOnSignals();
        return Run<UsbGadget> (settings).execute();
    }

    return Run<devhidBus::BusDevice> (settings).execute();
}
