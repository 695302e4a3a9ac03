#include "update/OutcomeLine.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// A program started from its icon has no stderr to read: a debug viewer shows this output.
void outcomeLine::sendToDebugger (const std::string& lineWithFeed)
{
    ::OutputDebugStringA (lineWithFeed.c_str());
}
