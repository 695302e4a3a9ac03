#include "device/HidCtrl.h"

#include "device/HidUtil.h"

#include <cstring>

HidCtrl::HidCtrl() = default;

HidCtrl::~HidCtrl()
{
    close();
}

bool HidCtrl::open (HidHandler* newClient, int deviceIndex)
{
    close();

    client = newClient;
    util = std::make_unique<HidUtil>();
    connectionState = disconnected;
    forgetOpenDevice();

    if (! util->open (this, deviceIndex))
    {
        close();
        return false;
    }

    connectionState = util->findDevice() ? connected : disconnected;

    if (connectionState == connected)
        refreshOpenDevice();

    return true;
}

void HidCtrl::close()
{
    client = nullptr;

    if (util != nullptr)
    {
        util->close();
        util.reset();
    }

    connectionState = disconnected;
}

int HidCtrl::readReport (uint8_t* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;

    std::memset (buffer, 0, (size_t) size);
    return util != nullptr ? util->readInput (buffer, size) : 0;
}

bool HidCtrl::sendReport (const uint8_t* data, int length)
{
    // connected → inUse, inUse stays; never over a disconnected that the message thread
    // has just set, so a removal is not undone by a write racing with it.
    int state = connectionState.load();

    do
    {
        if (state == disconnected)
            return false;
    }
    while (state != inUse && ! connectionState.compare_exchange_weak (state, inUse));

    return util != nullptr && util->write (data, length);
}

void HidCtrl::refreshOpenDevice()
{
    firmwareVersion = util->readFirmwareVersion();
    lastReportLength = readReport (lastReport, HID_REPORT_CAPACITY);
}

void HidCtrl::forgetOpenDevice()
{
    firmwareVersion = 0;
    std::memset (lastReport, 0, sizeof (lastReport));
    lastReportLength = 0;
}

void HidCtrl::announceArrival()
{
    refreshOpenDevice();

    if (client != nullptr)
        client->deviceArrived();
}

void HidCtrl::announceRemoval()
{
    forgetOpenDevice();

    if (client != nullptr)
        client->deviceRemoved();
}

void HidCtrl::deviceRemoved()
{
    if (util == nullptr)
        return;

    // The removal claims the link first, in one atomic step against sendReport's
    // compare-and-swap: a write racing it either came first (inUse, and the removal ends it)
    // or finds the link disconnected and writes nothing, so no write meant for the controller
    // that left can reach one found below while the state still says connected.
    const int state = connectionState.exchange (disconnected);

    // Once something has been written, the removal ends it, even if another controller is
    // attached: that one is taken on at its next arrival notification.
    if (state == connected && util->findDevice())
        connectionState = connected;

    if (connectionState != disconnected)
        announceArrival();
    else
        announceRemoval();
}

void HidCtrl::deviceArrived()
{
    if (util == nullptr)
        return;

    connectionState = connected;
    announceArrival();
}

void HidCtrl::reportReceived()
{
    if (util == nullptr)
        return;

    uint8_t report[HID_REPORT_CAPACITY];
    const int length = readReport (report, HID_REPORT_CAPACITY);
    std::memcpy (lastReport, report, (size_t) length);
    lastReportLength = length;

    if (client != nullptr)
        client->reportReceived();
}
