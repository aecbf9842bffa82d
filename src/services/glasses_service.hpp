#pragma once

// GlassesService: which supported glasses are plugged in over USB. It fills its device list from
// the attached devices whenever a listener is installed, keeps it current from the USB hot-plug
// watch, and sends the whole list to its one listener after every change. Beside it, it keeps the
// devices of glasses makers whose product ids no table knows, for the user to take up.
//
// The root holds the one instance in a shared handle. set_listener, set_unrecognised_listener,
// remove_listener, get_connected_devices, unrecognised_devices and use_as_maker_glasses belong to the
// UI thread. The watcher runs on the background runtime, one event at a time in arrival order. The
// device lists and the listener slot each have their own lock; where both are needed the device
// lists are taken first.

#include <models/ar_device.hpp>
#include <platform/platform.hpp>

#include <ar_drivers/device_table.hpp>

#include <runtime/background.hpp>
#include <runtime/channel.hpp>
#include <runtime/shared.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace zelo_orbyx::services {

using DeviceList = std::vector<models::ArDevice>;
using DeviceListSender = zo::runtime::Sender<DeviceList>;
using UnrecognisedList = std::vector<models::UnrecognisedDevice>;
using UnrecognisedListSender = zo::runtime::Sender<UnrecognisedList>;

class GlassesService {
public:
    // No USB access until the first set_listener. `table` tells which devices are glasses: the
    // built-in table with what devices.json added.
    GlassesService(std::shared_ptr<platform::Usb> usb, zo::runtime::BackgroundRuntime& background, ar_drivers::DeviceTable table = {});

    // Installs the listener, rebuilds the list from the attached devices (sending it to `sender`
    // after each device found) and starts the hot-plug watcher unless it runs.
    void set_listener(DeviceListSender sender);
    // Installs the listener of the unrecognised devices: it gets their whole list after every change,
    // and after every rebuild that finds any. Install it before set_listener to hear that rebuild.
    void set_unrecognised_listener(UnrecognisedListSender sender);
    // Drops both listeners; the lists keep following the watch, but nothing is sent.
    void remove_listener();
    DeviceList get_connected_devices() const;
    UnrecognisedList unrecognised_devices() const;
    // From now until the hub ends, the ids of `device` are its maker's glasses: every unrecognised
    // device with those ids joins the device list, which goes to the listener.
    void use_as_maker_glasses(models::UnrecognisedDevice const& device);
    // "Refresh": the devices connected now. While the watch runs, that is the list it keeps; once it
    // has ended (or when it never started), the devices are listed again and a new watch started.
    DeviceList refresh();
    // Set once the watcher has started; reset only by a refresh after the watch ended.
    bool watching() const { return m_watching; }

private:
    // Lists the attached devices into `devices`, sending each snapshot to `sender` when there is one.
    void rebuild_devices(DeviceListSender const* sender);
    void setup_device_watcher_if_needed();

public:
    // What the service has found, under one lock: the watcher needs all of it for each event.
    struct Found {
        DeviceList glasses;
        UnrecognisedList unrecognised;
        // Grows when the user takes up an unrecognised device.
        ar_drivers::DeviceTable table;
    };
    struct Listeners {
        std::optional<DeviceListSender> glasses;
        std::optional<UnrecognisedListSender> unrecognised;
    };

private:
    std::shared_ptr<platform::Usb> m_usb;
    zo::runtime::BackgroundRuntime& m_background;
    zo::runtime::Slot<Found> m_found;
    zo::runtime::Slot<Listeners> m_listeners;
    bool m_watching { false };
    // Set from the watch's strand once its stream has ended.
    std::shared_ptr<std::atomic<bool>> m_watch_ended = std::make_shared<std::atomic<bool>>(false);
    // The watch ends with the service.
    platform::Registration m_watch;
};

}
