#pragma once

// The ways the virtual controller can misbehave, as real controllers do, and the report at
// which each one strikes: what kvx-devsim's --fault KIND@POINT names, read and said back.

#include <cstdint>
#include <string>

// A byte as the controller's messages write it: "0xFD".
std::string hexByte (unsigned value);

// A report at which a fault is injected.
struct FaultPoint
{
    enum Kind { none, header, sectionStart, dataReport, statusQuery };

    Kind kind = none;
    int number = 0;   // the section (1..8) for sectionStart, N (from 1) for the Nth data
                      // report or the Nth status query

    // "header", "section:K", "data:N", "status" (the first status query), "status:N";
    // kind none when malformed.
    static FaultPoint parse (const std::string& text);
    std::string describe() const;
};

// One way of misbehaving at one report.
struct ControllerFault
{
    enum Kind
    {
        silent,         // the report is taken but neither acted on nor answered
        answerCode,     // the report is taken, not acted on, and answered with `code`
        late,           // the report is acted on; its answer comes after `milliseconds`
        leave,          // the report is acted on and answered, then the controller leaves
        duplicate,      // the report is acted on and its answer sent twice
        garbage,        // the report is taken, not acted on, and answered with random bytes
        flood,          // the report is acted on; `count` stale and garbage reports come first
        unsolicited,    // the report is acted on and answered, then an input report of the
                        // controller's own (a control moved) follows
        stall,          // the report is taken, neither acted on nor answered, and the
                        // controller reads no output report any more (a wedged endpoint:
                        // the host's writes first fill its buffers, then wait); it stays
                        // plugged in
    };

    Kind kind = silent;
    FaultPoint at;
    uint8_t code = 0;           // answerCode
    int milliseconds = 0;       // late
    int count = 0;              // flood

    // "KIND@POINT" with KIND one of silent, wrong (answer 0xFD), answer=0xNN, late=MS, leave,
    // duplicate, garbage, flood=N, unsolicited, stall. False, with `error` set, when malformed.
    static bool parse (const std::string& text, ControllerFault& fault, std::string& error);
    std::string describe() const;

    // Whether the report it strikes is still acted on (late, leave, duplicate, flood,
    // unsolicited) rather than only taken (silent, answerCode, garbage, stall).
    bool actsOnReport() const;
};
