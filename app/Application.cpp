#include "app/Application.h"

#include "app/MainWindow.h"
#include "app/Platform.h"
#include "i18n/FontResolution.h"

Application::Application() = default;

Application::~Application() = default;

void Application::initialise (const juce::String&)
{
    // Where the platform keeps the lock itself, a second start of the same user ends here,
    // without a window, and hands over to the running instance as it shuts down.
    if (platform::keepsOwnInstanceLock() && ! platform::takeInstanceLock (applicationName))
    {
        quit();
        return;
    }

    initialised = true;
    platform::listenForSecondStarts ([this] { anotherInstanceStarted ({}); });
    platform::routeSystemQuitRequests ([this] { systemRequestedQuit(); });
    prepareFonts();
    platform::startRepaintFallback();
    mainWindow = std::make_unique<MainWindow>();
}

void Application::shutdown()
{
    // Shutdown also comes in a second start that found the lock taken and never
    // initialised: that is the moment to tell the running instance.
    if (! initialised)
    {
        platform::tellRunningInstance();
        return;
    }

    mainWindow.reset();
    platform::stopRepaintFallback();
    platform::stopRoutingSystemQuitRequests();
    platform::stopListeningForSecondStarts();
    platform::releaseInstanceLock();
}

const juce::String Application::getApplicationName()
{
    return applicationName;
}

const juce::String Application::getApplicationVersion()
{
    return applicationVersion;
}

bool Application::moreThanOneInstanceAllowed()
{
    platform::allowSetForegroundWindow();

    // The framework takes its lock only where the platform keeps none of its own.
    return platform::keepsOwnInstanceLock();
}

void Application::anotherInstanceStarted (const juce::String&)
{
    if (mainWindow != nullptr && mainWindow->isVisible())
    {
        mainWindow->toFront (true);
        mainWindow->grabKeyboardFocus();
    }
}
