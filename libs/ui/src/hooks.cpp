#include <ui/hooks.hpp>

#include <fmt/format.h>

namespace zo::ui {

namespace detail {

void missing_context(const std::type_info& type)
{
    fatal(fmt::format("No shared value of type {} was offered by any ancestor", demangle(type)));
}

}

runtime::Executor& use_executor() { return detail::require_scope("use_executor").dom().executor(); }

bool Spawner::spawn(runtime::Task task) const
{
    auto scope = m_scope.lock();
    if (!scope || !scope->mounted())
        return false;
    scope->tasks().spawn(scope->dom().executor(), std::move(task));
    return true;
}

bool Spawner::alive() const
{
    auto scope = m_scope.lock();
    return scope && scope->mounted();
}

const std::string& use_id()
{
    auto& scope = detail::require_scope("use_id");
    return scope.slot<std::string>([&] { return scope.dom().next_element_id(); });
}

Spawner use_spawner() { return Spawner(detail::require_scope("use_spawner")); }

void spawn(runtime::Task task)
{
    auto& scope = detail::require_scope("spawn");
    if (scope.mounted())
        scope.tasks().spawn(scope.dom().executor(), std::move(task));
}

}
