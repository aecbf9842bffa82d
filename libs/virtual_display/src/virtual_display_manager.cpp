#include <virtual_display/class_sequence.hpp>
#include <virtual_display/virtual_display.hpp>

#include <cstdio>
#include <string>

namespace virtual_display {

namespace {

constexpr std::string_view queue_label = "CBqueue";
constexpr std::string_view class_not_found = "Class not found";
constexpr std::string_view mode_not_made = "Mode could not be made";

}

VirtualDisplayDescriptor make_descriptor(VirtualDisplayConfig const& config, uint32_t n)
{
    VirtualDisplayDescriptor descriptor;
    descriptor.queue_label = std::string(queue_label);
    descriptor.name = config.name;
    descriptor.white_point = { 0.3125, 0.3291 };
    descriptor.blue_primary = { 0.1494, 0.0557 };
    descriptor.green_primary = { 0.2559, 0.6983 };
    descriptor.red_primary = { 0.6797, 0.3203 };
    descriptor.max_pixels_high = config.height;
    descriptor.max_pixels_wide = config.width;
    // Multiplication first: the other order can change the last bit of the size.
    descriptor.size_in_millimeters = {
        static_cast<double>(config.width) * 25.4 / static_cast<double>(config.ppi),
        static_cast<double>(config.height) * 25.4 / static_cast<double>(config.ppi),
    };
    descriptor.serial_num = n;
    descriptor.product_id = n;
    descriptor.vendor_id = n;
    return descriptor;
}

VirtualDisplayMode make_mode(VirtualDisplayConfig const& config)
{
    if (config.hi_dpi)
        return { config.width >> 1, config.height >> 1, static_cast<double>(config.refresh_rate) };
    return { config.width, config.height, static_cast<double>(config.refresh_rate) };
}

namespace {

void write_to(std::function<void(std::string_view)> const& writer, std::string_view line)
{
    if (writer) {
        writer(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}

VirtualDisplayManager::VirtualDisplayManager(
    zo::runtime::Receiver<VirtualDisplayEvent> requests, std::shared_ptr<VirtualDisplayBackend> backend, LineWriter write_line)
    : m_requests(std::move(requests))
    , m_backend(std::move(backend))
    , m_write_line(std::move(write_line))
{
}

VirtualDisplayManager::VirtualDisplayManager(VirtualDisplayManager&&) noexcept = default;

VirtualDisplayManager::~VirtualDisplayManager()
{
    if (m_backend)
        m_backend->remove_all();
}

void VirtualDisplayManager::write_line(std::string_view line) const { write_to(m_write_line, line); }

ClassSequence::ClassSequence(std::shared_ptr<PlatformOps> ops, LineWriter write_line)
    : m_ops(std::move(ops))
    , m_write_line(std::move(write_line))
{
}

void ClassSequence::write_line(std::string_view line) const { write_to(m_write_line, line); }

bool VirtualDisplayManager::handle_event()
{
    auto event = m_requests.recv_blocking();
    if (!event)
        return false;
    write_line("Received event: " + debug_string(*event));
    if (auto* remove = std::get_if<RemoveDisplay>(&*event)) {
        m_backend->remove_display(remove->id);
        return true;
    }
    auto& create = std::get<CreateDisplay>(*event);
    auto made = m_backend->create_display(create.config);
    if (!made) {
        // The platform cannot make displays at all. Stopping drops the reply and the request
        // channel, so this caller learns "Failed to receive response" and later ones "Failed to
        // send event".
        std::fprintf(stderr, "%s\n", made.error().message.c_str());
        std::fflush(stderr);
        return false;
    }
    create.reply.send(*made);
    return true;
}

void VirtualDisplayManager::run()
{
    while (handle_event()) { }
}

zo::Result<std::optional<uint32_t>> ClassSequence::create_display(VirtualDisplayConfig const& config)
{
    auto const n = static_cast<uint32_t>(m_displays.size()) + 1;

    if (!m_ops->has_class(settings_class_name))
        return zo::make_error(std::string(class_not_found));
    VirtualDisplaySettings settings;
    settings.hi_dpi = config.hi_dpi;

    if (!m_ops->has_class(descriptor_class_name))
        return zo::make_error(std::string(class_not_found));
    auto const descriptor = make_descriptor(config, n);

    if (!m_ops->has_class(display_class_name))
        return zo::make_error(std::string(class_not_found));
    auto display = m_ops->create_display(descriptor);
    if (!display) {
        write_line("Display is null");
        return std::optional<uint32_t> {};
    }

    if (!m_ops->has_class(mode_class_name))
        return zo::make_error(std::string(class_not_found));
    auto const wanted = make_mode(config);
    auto mode = m_ops->create_mode(wanted.width, wanted.height, wanted.refresh_rate);
    if (!mode)
        return zo::make_error(std::string(mode_not_made));
    settings.modes = { *mode };

    if (!display->apply_settings(settings)) {
        // The refused display object is released here, at once: it is not in the table, so nothing
        // could ever remove it.
        write_line("Settings not applied");
        return std::optional<uint32_t> {};
    }

    auto const id = display->display_id();
    m_displays[id] = std::move(display);
    return std::optional<uint32_t> { id };
}

void ClassSequence::remove_display(uint32_t id)
{
    auto entry = m_displays.find(id);
    if (entry == m_displays.end() || !entry->second)
        return;
    entry->second.reset();
}

void ClassSequence::remove_all()
{
    for (auto& entry : m_displays)
        entry.second.reset();
}

bool ClassSequence::is_live(uint32_t id) const
{
    auto entry = m_displays.find(id);
    return entry != m_displays.end() && entry->second != nullptr;
}

}
