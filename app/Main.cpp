// The program's entry point: the framework's application runner with our Application.
#include "app/Application.h"

namespace
{
    // The framework's runner owns the Application it is handed and deletes it after shutdown.
    juce::JUCEApplicationBase* createApplication()
    {
        return new Application();
    }
}

#if JUCE_WINDOWS

#include "app/HidLibraryCheck.h"

// The four arguments are not looked at: the runner takes the command line from the system
// (and drops its first token, the program's own path), creates the one Application and
// runs it; its result is the exit code.
extern "C" int __stdcall WinMain (struct HINSTANCE__*, struct HINSTANCE__*, char*, int)
{
    if (! hidLibraryCheck::conventionMatches())
    {
        hidLibraryCheck::reportMismatch();
        return hidLibraryCheck::exitCode;
    }

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main();
}

#else

#include "app/Platform.h"

#include <cstdio>

// The framework's runner, after one look at the display: without one its window would
// crash in its constructor, so the program says what is missing and ends instead.
int main (int argc, char* argv[])
{
    const auto problem = platform::displayProblem();

    if (! problem.empty())
    {
        std::fprintf (stderr, "KVXUpdateProgram: %s\n", problem.c_str());
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}

#endif
