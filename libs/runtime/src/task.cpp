#include <runtime/task.hpp>

#include <zo/log.hpp>

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

namespace zo::runtime {

namespace {
constexpr std::string_view log_target = "zo::runtime::task";

thread_local detail::TaskState* t_current = nullptr;

[[noreturn]] void abort_outside_task(const char* what)
{
    std::fprintf(stderr, "%s used outside a task\n", what);
    std::abort();
}
}

namespace detail {

struct ScopeCore {
    std::mutex mutex;
    std::unordered_set<std::shared_ptr<TaskState>> tasks;
};

TaskState::TaskState(Executor& executor, std::coroutine_handle<> root, std::weak_ptr<ScopeCore> scope)
    : m_executor(&executor)
    , m_root(root)
    , m_scope(std::move(scope))
{
}

TaskState::~TaskState()
{
    if (m_root)
        m_root.destroy();
}

void TaskState::resume(std::coroutine_handle<> handle)
{
    if (!m_root || m_destroy_requested)
        return;
    auto self = shared_from_this();
    TaskState* outer = std::exchange(t_current, this);
    m_running = true;
    handle.resume();
    m_running = false;
    t_current = outer;
    if (m_root.done() || m_destroy_requested)
        destroy_frame();
}

void TaskState::destroy()
{
    if (m_running)
        m_destroy_requested = true;
    else
        destroy_frame();
}

void TaskState::destroy_frame()
{
    if (!m_root)
        return;
    // The frame's destructors may drop the last other reference to this state.
    auto self = shared_from_this();
    std::exchange(m_root, {}).destroy();
    if (auto scope = m_scope.lock()) {
        std::lock_guard lock(scope->mutex);
        scope->tasks.erase(self);
    }
}

std::shared_ptr<TaskState> current_task()
{
    return t_current ? t_current->shared_from_this() : nullptr;
}

Resumer::Resumer(std::coroutine_handle<> handle)
    : m_handle(handle)
{
    if (!t_current)
        abort_outside_task("An awaitable of zo::runtime");
    m_task = t_current->weak_from_this();
    m_executor = &t_current->executor();
}

void Resumer::operator()() const
{
    if (auto task = m_task.lock())
        task->resume(m_handle);
}

void Resumer::post() const
{
    m_executor->post(*this);
}

void report_task_exception(std::exception_ptr error) noexcept
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        zo::log::error(log_target, "Task ended by an exception: {}", exception.what());
    } catch (...) {
        zo::log::error(log_target, "Task ended by an exception");
    }
}

}

TaskScope::TaskScope()
    : m_core(std::make_shared<detail::ScopeCore>())
{
}

TaskScope::~TaskScope() { cancel_all(); }

TaskScope::TaskScope(TaskScope&& other) noexcept
    : m_core(std::exchange(other.m_core, nullptr))
{
}

TaskScope& TaskScope::operator=(TaskScope&& other) noexcept
{
    if (this != &other) {
        cancel_all();
        std::swap(m_core, other.m_core);
    }
    return *this;
}

void TaskScope::spawn(Executor& executor, Task task)
{
    if (!m_core)
        m_core = std::make_shared<detail::ScopeCore>();
    auto state = std::make_shared<detail::TaskState>(executor, std::exchange(task.m_handle, {}), m_core);
    {
        std::lock_guard lock(m_core->mutex);
        m_core->tasks.insert(state);
    }
    std::weak_ptr<detail::TaskState> weak = state;
    executor.post([weak] {
        if (auto task = weak.lock())
            task->start();
    });
}

void TaskScope::spawn(Executor& executor, Async<void> body)
{
    spawn(executor, [](Async<void> body) -> Task { co_await body; }(std::move(body)));
}

void TaskScope::cancel_all()
{
    if (!m_core)
        return;
    std::unordered_set<std::shared_ptr<detail::TaskState>> tasks;
    {
        std::lock_guard lock(m_core->mutex);
        tasks.swap(m_core->tasks);
    }
    for (auto& task : tasks)
        task->destroy();
}

size_t TaskScope::size() const
{
    if (!m_core)
        return 0;
    std::lock_guard lock(m_core->mutex);
    return m_core->tasks.size();
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    detail::Resumer resumer(handle);
    Executor& executor = m_executor ? *m_executor : resumer.executor();
    m_wakeup = std::make_shared<detail::Wakeup>(std::move(resumer));
    executor.post_after(m_delay, [wakeup = m_wakeup] { wakeup->fire(); });
}

Executor& current_executor()
{
    if (!t_current)
        abort_outside_task("current_executor");
    return t_current->executor();
}

}
