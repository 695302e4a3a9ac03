#pragma once

// The device link the updater owns: turns HidUtil's notifications into a connection state,
// keeps the open controller's firmware version and last input report, and passes each
// event on to its client. Message thread, except sendReport (transfer thread).

#include "devhid/devhid.h"
#include "device/HidHandler.h"

#include <atomic>
#include <cstdint>
#include <memory>

class HidUtil;

class HidCtrl : public HidHandler
{
public:
    enum ConnectionState
    {
        disconnected = 0,   // no controller of the wanted type is open
        connected    = 1,   // open, nothing written since it was found
        inUse        = 2,   // open, at least one report written
    };

    HidCtrl();
    virtual ~HidCtrl();

    // False only when the HID library cannot be opened; no controller is not a failure.
    // Tells the client nothing.
    bool open (HidHandler* client, int deviceIndex);
    void close();

    // Writes one output report; false when disconnected or the write failed.
    bool sendReport (const uint8_t* data, int length);

    void deviceRemoved() override;
    void deviceArrived() override;
    void reportReceived() override;

    HidHandler* client = nullptr;
    std::unique_ptr<HidUtil> util;   // null before open and after close
    std::atomic<int> connectionState { disconnected };   // also changed by sendReport
    int firmwareVersion = 0;
    uint8_t lastReport[HID_REPORT_CAPACITY] = {};
    int lastReportLength = 0;

private:
    int readReport (uint8_t* buffer, int size);

    // The open controller's firmware version and last report, read afresh or forgotten.
    void refreshOpenDevice();
    void forgetOpenDevice();

    // The same, and then the client is told that a controller is open, or none any more.
    void announceArrival();
    void announceRemoval();
};
