#pragma once

// GlassesService: which supported glasses are plugged in over USB. It fills its device list from
// the attached devices whenever a listener is installed, keeps it current from the USB hot-plug
// watch, and sends the whole list to its one listener after every change.
//
// The root holds the one instance in a shared handle. set_listener, remove_listener and
// get_connected_devices belong to the UI thread. The watcher runs on the background runtime, one
// event at a time in arrival order. The device list and the listener slot each have their own lock;
// where both are needed the device list is taken first.

#include <models/ar_device.hpp>
#include <platform/platform.hpp>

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

class GlassesService {
public:
    // No USB access until the first set_listener.
    GlassesService(std::shared_ptr<platform::Usb> usb, zo::runtime::BackgroundRuntime& background);

    // Installs the listener, rebuilds the list from the attached devices (sending it to `sender`
    // after each device found) and starts the hot-plug watcher unless it runs.
    void set_listener(DeviceListSender sender);
    // Drops the listener; the list keeps following the watch, but nothing is sent.
    void remove_listener();
    DeviceList get_connected_devices() const;
    // "Refresh": the devices connected now. While the watch runs, that is the list it keeps; once it
    // has ended (or when it never started), the devices are listed again and a new watch started.
    DeviceList refresh();
    // Set once the watcher has started; reset only by a refresh after the watch ended.
    bool watching() const { return m_watching; }

private:
    // Lists the attached devices into `devices`, sending each snapshot to `sender` when there is one.
    void rebuild_devices(DeviceListSender const* sender);
    void setup_device_watcher_if_needed();

    std::shared_ptr<platform::Usb> m_usb;
    zo::runtime::BackgroundRuntime& m_background;
    zo::runtime::Slot<DeviceList> m_devices;
    zo::runtime::Slot<std::optional<DeviceListSender>> m_listener;
    bool m_watching { false };
    // Set from the watch's strand once its stream has ended.
    std::shared_ptr<std::atomic<bool>> m_watch_ended = std::make_shared<std::atomic<bool>>(false);
    // The watch ends with the service.
    platform::Registration m_watch;
};

}
