#include <services/glasses_service.hpp>

#include <ar_drivers/ar_device_type.hpp>
#include <common_zox/rendering_window.hpp>
#include <zo/log.hpp>

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <algorithm>

namespace zelo_orbyx::services {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::services::glasses_service";

using Strand = asio::strand<asio::io_context::executor_type>;

bool listed(DeviceList const& devices, std::string const& id)
{
    return std::any_of(devices.begin(), devices.end(), [&](auto const& device) { return device.id == id; });
}

// Sends a copy of the list to the listener, if there is one. Called with the device list locked.
void notify_listener(DeviceList const& devices, zo::runtime::Slot<std::optional<DeviceListSender>> const& listener)
{
    auto slot = listener.lock();
    if (*slot)
        (*slot)->send(devices);
}

void handle_usb_event(platform::UsbEvent const& event, zo::runtime::Slot<DeviceList> const& devices,
    zo::runtime::Slot<std::optional<DeviceListSender>> const& listener)
{
    if (auto const* attached = std::get_if<platform::UsbAttached>(&event)) {
        auto const id = attached->device.id_text();
        auto list = devices.lock();
        if (listed(*list, id))
            return;
        auto model = ar_drivers::is_supported_glasses(attached->device.product_id, attached->device.vendor_id);
        if (!model)
            return;
        zo::log::info(log_target, "Device Connected (ID: {})", id);
        list->push_back(models::ArDevice::create(attached->device, *model));
        notify_listener(*list, listener);
    } else if (auto const* detached = std::get_if<platform::UsbDetached>(&event)) {
        auto const id = models::device_id_text(detached->registry_id);
        auto list = devices.lock();
        if (std::erase_if(*list, [&](auto const& device) { return device.id == id; }) == 0)
            return;
        zo::log::info(log_target, "ArDevice Disconnected: {}", id);
        notify_listener(*list, listener);
    } else {
        zo::log::info(log_target, "USB hotplug watcher stream ended.");
    }
}

}

GlassesService::GlassesService(std::shared_ptr<platform::Usb> usb, zo::runtime::BackgroundRuntime& background)
    : m_usb(std::move(usb))
    , m_background(background)
{
}

void GlassesService::set_listener(DeviceListSender sender)
{
    m_listener.set(sender);
    rebuild_devices(&sender);
    setup_device_watcher_if_needed();
}

DeviceList GlassesService::refresh()
{
    if (m_watching && !m_watch_ended->load())
        return get_connected_devices();
    // The watch has ended: what it reported is out of date, and nothing new would come.
    m_watch.reset();
    m_watching = false;
    m_watch_ended = std::make_shared<std::atomic<bool>>(false);
    rebuild_devices(nullptr);
    setup_device_watcher_if_needed();
    return get_connected_devices();
}

void GlassesService::rebuild_devices(DeviceListSender const* sender)
{
    // The listing is taken with the list locked: a device that comes or goes between the listing and
    // the rebuild would otherwise be lost or stay listed after it left, since its event has been handled.
    auto list = m_devices.lock();
    auto attached = m_usb->list_devices();
    if (!attached) {
        zo::log::error(log_target, "Failed to list initial USB devices: {}", attached.error().message);
        return;
    }
    list->clear();
    for (auto const& device : *attached) {
        if (listed(*list, device.id_text()))
            continue;
        auto model = ar_drivers::is_supported_glasses(device.product_id, device.vendor_id);
        if (!model)
            continue;
        zo::log::info(log_target, "Found initial Device: {}",
            device.product_string ? "Some(" + common_zox::debug_quoted(*device.product_string) + ")" : std::string("None"));
        list->push_back(models::ArDevice::create(device, *model));
        if (sender)
            sender->send(*list);
    }
    zo::log::info(log_target, "Initial devices found: {}", list->size());
}

void GlassesService::setup_device_watcher_if_needed()
{
    if (m_watching) {
        zo::log::info(log_target, "USB hotplug watcher already running");
        return;
    }
    zo::log::info(log_target, "Starting USB hotplug watcher..., Watching: {}", m_watching);
    // The platform may report from any thread; the strand hands each event to the background runtime
    // in arrival order, one at a time.
    auto strand = std::make_shared<Strand>(asio::make_strand(m_background.io_context()));
    auto watch = m_usb->watch([strand, devices = m_devices, listener = m_listener, ended = m_watch_ended](platform::UsbEvent event) {
        asio::post(*strand, [event = std::move(event), devices, listener, ended] {
            if (std::holds_alternative<platform::UsbWatchEnded>(event))
                ended->store(true);
            handle_usb_event(event, devices, listener);
        });
    });
    if (!watch) {
        zo::log::error(log_target, "Failed to start USB device watcher: Some({})", common_zox::debug_quoted(watch.error().message));
        return;
    }
    m_watching = true;
    m_watch = std::move(*watch);
}

void GlassesService::remove_listener() { m_listener.set(std::nullopt); }

DeviceList GlassesService::get_connected_devices() const { return m_devices.get(); }

}
