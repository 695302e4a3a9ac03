#pragma once

// A USB HID device played through the kernel's configfs gadget framework: the gadget is
// made in /sys/kernel/config/usb_gadget, bound to a USB device controller (dummy_hcd's in
// the tests), and its reports are read and written on /dev/hidgN. Unbinding is an unplug as
// the host sees it. The same calls as the bus device's, so that kvx-devsim plays the same
// controller on either.

#include "tools/devsim/BusDevice.h"

#include <cstdint>
#include <string>
#include <vector>

struct UsbGadgetOptions
{
    uint16_t vendor = 0x1234;
    uint16_t product = 0x5678;
    std::string productName = "KVX-70";
    uint8_t reportId = 0;          // 0: reports without ID
    std::string controller;        // the UDC to bind to; empty: the first free one
};

class UsbGadget
{
public:
    using Received = devhid::bus::BusDevice::Received;

    UsbGadget() = default;
    ~UsbGadget();

    UsbGadget (const UsbGadget&) = delete;
    UsbGadget& operator= (const UsbGadget&) = delete;

    void configure (const UsbGadgetOptions& options) { settings = options; }

    // Makes the gadget (once) with bcdDevice from the hello's firmware version, and binds it:
    // the host sees a device plugged in. False with lastError() set when it cannot.
    bool connect (const devhid::bus::Hello& hello);

    // Unbinds: the host sees the device go.
    void disconnect();

    bool isConnected() const { return hidg >= 0; }

    // One input report of 64 bytes (the report ID goes in front here when there is one).
    bool sendInput (const uint8_t* report, size_t size);

    // Waits up to timeoutMs (negative: without limit) for the next output report.
    // `closed` when the gadget is not bound, or the process was asked to end (below).
    Received receiveOutput (std::vector<uint8_t>& report, int timeoutMs);

    // Removes everything it made in configfs; also done by the destructor.
    void remove();

    const std::string& lastError() const { return error; }
    const std::string& boundController() const { return udc; }
    const std::string& nodePath() const { return node; }

    // SIGTERM and SIGINT make receiveOutput return `closed` and connect fail, so that the
    // program ends its run and the destructor removes the gadget.
    static void endOnSignals();
    static bool signalled();

    // A report descriptor: vendor page, 64-byte input and output reports, with the report
    // ID in front of each when reportId is not 0.
    static std::vector<uint8_t> reportDescriptor (uint8_t reportId);

    // bcdDevice of a version major × 100 + minor (1.23 → 0x0123).
    static uint16_t bcdOfVersion (int version);

    // kvx-devsim's options for the gadget, each with a value (--usb-id, --report-id, --udc):
    // whether `option` is one, and taking its value into `options` (false with `problem` set
    // when the value is bad).
    static bool isOption (const std::string& option);
    static bool takeOption (const std::string& option, const std::string& value,
                            UsbGadgetOptions& options, std::string& problem);

private:
    bool create (int version);
    bool bind();
    bool openNode();
    bool fail (const std::string& message);

    UsbGadgetOptions settings;
    std::string folder;           // in configfs; empty until made
    std::vector<std::string> made;   // what to take down, in the order it was made
    std::string udc;
    std::string node;
    int hidg = -1;
    std::string error;
};
