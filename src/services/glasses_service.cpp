#include <services/glasses_service.hpp>

#include <ar_drivers/ar_device_type.hpp>
#include <common_zox/rendering_window.hpp>
#include <zo/log.hpp>

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <utility>

namespace zelo_orbyx::services {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::services::glasses_service";

using Strand = asio::strand<asio::io_context::executor_type>;
using Found = GlassesService::Found;
using Listeners = GlassesService::Listeners;
using models::UnrecognisedDevice;

bool listed(DeviceList const& devices, std::string const& id)
{
    return std::any_of(devices.begin(), devices.end(), [&](auto const& device) { return device.id == id; });
}

bool listed(Found const& found, std::string const& id)
{
    return listed(found.glasses, id)
        || std::any_of(found.unrecognised.begin(), found.unrecognised.end(), [&](auto const& device) { return device.usb.id_text() == id; });
}

std::string ids_text(models::UsbDeviceInfo const& device) { return fmt::format("vendor 0x{:04x}, product 0x{:04x}", device.vendor_id, device.product_id); }

// Sends a copy of a list to its listener, if there is one. Called with the device lists locked.
void notify_glasses(Found const& found, zo::runtime::Slot<Listeners> const& listeners)
{
    auto slot = listeners.lock();
    if (slot->glasses)
        slot->glasses->send(found.glasses);
}

void notify_unrecognised(Found const& found, zo::runtime::Slot<Listeners> const& listeners)
{
    auto slot = listeners.lock();
    if (slot->unrecognised)
        slot->unrecognised->send(found.unrecognised);
}

void handle_usb_event(platform::UsbEvent const& event, zo::runtime::Slot<Found> const& lists, zo::runtime::Slot<Listeners> const& listeners)
{
    if (auto const* attached = std::get_if<platform::UsbAttached>(&event)) {
        auto const& device = attached->device;
        auto const id = device.id_text();
        auto found = lists.lock();
        if (listed(*found, id))
            return;
        auto const recognition = found->table.recognise(device.product_id, device.vendor_id);
        switch (recognition.kind) {
        case ar_drivers::Recognition::Kind::Unsupported:
            return;
        case ar_drivers::Recognition::Kind::Glasses:
            zo::log::info(log_target, "Device Connected (ID: {})", id);
            found->glasses.push_back(models::ArDevice::create(device, recognition.model));
            notify_glasses(*found, listeners);
            return;
        case ar_drivers::Recognition::Kind::UnknownProductOfMaker:
            zo::log::info(log_target, "Unrecognised {} glasses connected (ID: {}): {}", recognition.model, id, ids_text(device));
            found->unrecognised.push_back(UnrecognisedDevice { .usb = device, .maker = recognition.model });
            notify_unrecognised(*found, listeners);
            return;
        }
    } else if (auto const* detached = std::get_if<platform::UsbDetached>(&event)) {
        auto const id = models::device_id_text(detached->registry_id);
        auto found = lists.lock();
        if (std::erase_if(found->glasses, [&](auto const& device) { return device.id == id; }) > 0) {
            zo::log::info(log_target, "ArDevice Disconnected: {}", id);
            notify_glasses(*found, listeners);
        }
        if (std::erase_if(found->unrecognised, [&](auto const& device) { return device.usb.id_text() == id; }) > 0) {
            zo::log::info(log_target, "Unrecognised glasses disconnected: {}", id);
            notify_unrecognised(*found, listeners);
        }
    } else {
        zo::log::info(log_target, "USB hotplug watcher stream ended.");
    }
}

}

GlassesService::GlassesService(std::shared_ptr<platform::Usb> usb, zo::runtime::BackgroundRuntime& background, ar_drivers::DeviceTable table)
    : m_usb(std::move(usb))
    , m_background(background)
    , m_found(Found { .glasses = {}, .unrecognised = {}, .table = std::move(table) })
{
}

void GlassesService::set_listener(DeviceListSender sender)
{
    // A replaced sender goes once the lock is released: the last one wakes its receiver's task.
    auto const replaced = std::exchange(m_listeners.lock()->glasses, sender);
    rebuild_devices(&sender);
    setup_device_watcher_if_needed();
}

void GlassesService::set_unrecognised_listener(UnrecognisedListSender sender)
{
    auto const replaced = std::exchange(m_listeners.lock()->unrecognised, std::move(sender));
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
    // The listing is taken with the lists locked: a device that comes or goes between the listing and
    // the rebuild would otherwise be lost or stay listed after it left, since its event has been handled.
    auto found = m_found.lock();
    auto attached = m_usb->list_devices();
    if (!attached) {
        zo::log::error(log_target, "Failed to list initial USB devices: {}", attached.error().message);
        return;
    }
    auto const unrecognised_before = std::exchange(found->unrecognised, {});
    found->glasses.clear();
    for (auto const& device : *attached) {
        if (listed(*found, device.id_text()))
            continue;
        auto const recognition = found->table.recognise(device.product_id, device.vendor_id);
        if (recognition.kind == ar_drivers::Recognition::Kind::UnknownProductOfMaker) {
            zo::log::info(log_target, "Found unrecognised {} glasses: {}", recognition.model, ids_text(device));
            found->unrecognised.push_back(UnrecognisedDevice { .usb = device, .maker = recognition.model });
            continue;
        }
        if (recognition.kind != ar_drivers::Recognition::Kind::Glasses)
            continue;
        zo::log::info(log_target, "Found initial Device: {}",
            device.product_string ? "Some(" + common_zox::debug_quoted(*device.product_string) + ")" : std::string("None"));
        found->glasses.push_back(models::ArDevice::create(device, recognition.model));
        if (sender)
            sender->send(found->glasses);
    }
    zo::log::info(log_target, "Initial devices found: {}", found->glasses.size());
    if (!found->unrecognised.empty() || found->unrecognised != unrecognised_before)
        notify_unrecognised(*found, m_listeners);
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
    auto watch = m_usb->watch([strand, lists = m_found, listeners = m_listeners, ended = m_watch_ended](platform::UsbEvent event) {
        asio::post(*strand, [event = std::move(event), lists, listeners, ended] {
            if (std::holds_alternative<platform::UsbWatchEnded>(event))
                ended->store(true);
            handle_usb_event(event, lists, listeners);
        });
    });
    if (!watch) {
        zo::log::error(log_target, "Failed to start USB device watcher: Some({})", common_zox::debug_quoted(watch.error().message));
        return;
    }
    m_watching = true;
    m_watch = std::move(*watch);
}

void GlassesService::use_as_maker_glasses(models::UnrecognisedDevice const& device)
{
    auto found = m_found.lock();
    auto const& usb = device.usb;
    found->table.add({ .vendor_id = usb.vendor_id, .product_id = usb.product_id, .model = device.maker });
    auto const model = found->table.model(usb.product_id, usb.vendor_id);
    zo::log::info(log_target, "Using {} as {} glasses until the hub ends", ids_text(usb), *model);
    bool moved = false;
    std::erase_if(found->unrecognised, [&](UnrecognisedDevice const& candidate) {
        if (candidate.usb.vendor_id != usb.vendor_id || candidate.usb.product_id != usb.product_id)
            return false;
        found->glasses.push_back(models::ArDevice::create(candidate.usb, *model));
        moved = true;
        return true;
    });
    if (!moved)
        return;
    notify_glasses(*found, m_listeners);
    notify_unrecognised(*found, m_listeners);
}

void GlassesService::remove_listener()
{
    auto const glasses = std::exchange(m_listeners.lock()->glasses, std::nullopt);
    auto const unrecognised = std::exchange(m_listeners.lock()->unrecognised, std::nullopt);
}

DeviceList GlassesService::get_connected_devices() const { return m_found.lock()->glasses; }

UnrecognisedList GlassesService::unrecognised_devices() const { return m_found.lock()->unrecognised; }

}
