#include <virtual_display/platform_ops_sim.hpp>

namespace virtual_display {

class SimPlatformOps::Display final : public PlatformDisplay {
public:
    Display(std::shared_ptr<SimPlatformOps> ops, size_t index, uint32_t id)
        : m_ops(std::move(ops))
        , m_index(index)
        , m_id(id)
    {
    }
    ~Display() override { m_ops->release(m_index); }

    bool apply_settings(VirtualDisplaySettings const& settings) override { return m_ops->apply(m_index, settings); }
    uint32_t display_id() const override { return m_id; }

private:
    std::shared_ptr<SimPlatformOps> m_ops;
    size_t m_index;
    uint32_t m_id;
};

std::shared_ptr<SimPlatformOps> SimPlatformOps::create(std::weak_ptr<SimDisplayHost> host, uint32_t first_id)
{
    return std::shared_ptr<SimPlatformOps>(new SimPlatformOps(std::move(host), first_id));
}

SimPlatformOps::SimPlatformOps(std::weak_ptr<SimDisplayHost> host, uint32_t first_id)
    : m_host(std::move(host))
    , m_next_id(first_id)
{
}

void SimPlatformOps::set_class_missing(std::string_view name, bool missing)
{
    std::lock_guard lock(m_mutex);
    if (missing)
        m_missing_classes.emplace(name);
    else if (auto found = m_missing_classes.find(name); found != m_missing_classes.end())
        m_missing_classes.erase(found);
}

void SimPlatformOps::set_display_is_null(bool value)
{
    std::lock_guard lock(m_mutex);
    m_display_is_null = value;
}

void SimPlatformOps::set_settings_refused(bool value)
{
    std::lock_guard lock(m_mutex);
    m_settings_refused = value;
}

void SimPlatformOps::set_mode_refused(bool value)
{
    std::lock_guard lock(m_mutex);
    m_mode_refused = value;
}

std::vector<SimPlatformOps::Made> SimPlatformOps::made() const
{
    std::lock_guard lock(m_mutex);
    return m_made;
}

size_t SimPlatformOps::live_count() const
{
    std::lock_guard lock(m_mutex);
    size_t count = 0;
    for (auto const& made : m_made)
        count += made.released ? 0 : 1;
    return count;
}

bool SimPlatformOps::has_class(std::string_view name)
{
    std::lock_guard lock(m_mutex);
    return !m_missing_classes.contains(name);
}

std::unique_ptr<PlatformDisplay> SimPlatformOps::create_display(VirtualDisplayDescriptor const& descriptor)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_display_is_null)
            return nullptr;
    }
    auto host = m_host.lock();
    uint32_t id = 0;
    if (host) {
        id = host->allocate_display_id();
    } else {
        std::lock_guard lock(m_mutex);
        id = m_next_id++;
    }
    std::lock_guard lock(m_mutex);
    Made made;
    made.id = id;
    made.descriptor = descriptor;
    m_made.push_back(std::move(made));
    return std::make_unique<Display>(shared_from_this(), m_made.size() - 1, id);
}

std::optional<VirtualDisplayMode> SimPlatformOps::create_mode(uint32_t width, uint32_t height, double refresh_rate)
{
    std::lock_guard lock(m_mutex);
    if (m_mode_refused)
        return std::nullopt;
    return VirtualDisplayMode { width, height, refresh_rate };
}

bool SimPlatformOps::apply(size_t index, VirtualDisplaySettings const& settings)
{
    VirtualDisplayDescriptor descriptor;
    uint32_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_settings_refused)
            return false;
        auto& made = m_made[index];
        made.applied = true;
        made.settings = settings;
        descriptor = made.descriptor;
        id = made.id;
    }
    if (auto host = m_host.lock())
        host->display_applied(id, descriptor, settings);
    return true;
}

void SimPlatformOps::release(size_t index)
{
    uint32_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        m_made[index].released = true;
        id = m_made[index].id;
    }
    if (auto host = m_host.lock())
        host->display_released(id);
}

}
