#include "update/OutcomeLine.h"

// stderr is where a terminal or a service manager looks: nothing more to do.
void outcomeLine::sendToDebugger (const std::string&) {}
