#include <runtime/glib_executor.hpp>

#include <zo/log.hpp>

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace zo::runtime {

namespace {
constexpr std::string_view log_target = "zo::runtime::glib_executor";

struct Timer {
    TimePoint due;
    uint64_t sequence;
    std::function<void()> fn;
};

bool later(const Timer& a, const Timer& b)
{
    return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
}

void run_logged(const std::function<void()>& fn)
{
    // An exception must not unwind through GLib's C frames.
    try {
        fn();
    } catch (const std::exception& error) {
        zo::log::error(log_target, "Posted work failed: {}", error.what());
    } catch (...) {
        zo::log::error(log_target, "Posted work failed");
    }
}
}

// One GSource carries all the executor's work. Its ready time says when it must next run: at once
// when work is queued, at the earliest timer otherwise. g_source_set_ready_time may be called from
// any thread and wakes the context's loop, which is what makes a post from a worker prompt.
struct GlibExecutor::Impl {
    struct Source {
        GSource base;
        Impl* impl;
    };

    GMainContext* context { nullptr };
    GSource* source { nullptr };

    std::mutex mutex;
    std::deque<std::function<void()>> ready;
    std::vector<Timer> timers;
    uint64_t next_sequence { 0 };

    // With `mutex` held, so that two threads cannot leave a stale ready time behind.
    void update_ready_time()
    {
        gint64 ready_time = -1;
        if (!ready.empty()) {
            ready_time = 0;
        } else if (!timers.empty()) {
            auto wait = std::chrono::ceil<std::chrono::microseconds>(timers.front().due - Clock::now());
            ready_time = g_get_monotonic_time() + std::max<gint64>(wait.count(), 0);
        }
        g_source_set_ready_time(source, ready_time);
    }

    void dispatch()
    {
        std::deque<std::function<void()>> work;
        std::vector<Timer> due;
        {
            std::lock_guard lock(mutex);
            work.swap(ready);
            const TimePoint now = Clock::now();
            while (!timers.empty() && timers.front().due <= now) {
                std::pop_heap(timers.begin(), timers.end(), later);
                due.push_back(std::move(timers.back()));
                timers.pop_back();
            }
            update_ready_time();
        }
        for (auto& fn : work)
            run_logged(fn);
        for (auto& timer : due)
            run_logged(timer.fn);
    }

    static gboolean dispatch_source(GSource* source, GSourceFunc, gpointer)
    {
        reinterpret_cast<Source*>(source)->impl->dispatch();
        return G_SOURCE_CONTINUE;
    }

    // Without prepare and check, GLib goes by the ready time alone.
    static inline GSourceFuncs source_funcs = { nullptr, nullptr, &dispatch_source, nullptr, nullptr, nullptr };
};

GlibExecutor::GlibExecutor(GMainContext* context)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->context = g_main_context_ref(context ? context : g_main_context_default());
    m_impl->source = g_source_new(&Impl::source_funcs, sizeof(Impl::Source));
    reinterpret_cast<Impl::Source*>(m_impl->source)->impl = m_impl.get();
    g_source_set_name(m_impl->source, "zo::runtime::GlibExecutor");
    g_source_set_ready_time(m_impl->source, -1);
    g_source_attach(m_impl->source, m_impl->context);
}

GlibExecutor::~GlibExecutor()
{
    g_source_destroy(m_impl->source);
    g_source_unref(m_impl->source);
    g_main_context_unref(m_impl->context);
}

void GlibExecutor::post(std::function<void()> fn)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->ready.push_back(std::move(fn));
    m_impl->update_ready_time();
}

void GlibExecutor::post_after(Duration delay, std::function<void()> fn)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->timers.push_back(Timer { Clock::now() + std::max(delay, Duration::zero()), m_impl->next_sequence++, std::move(fn) });
    std::push_heap(m_impl->timers.begin(), m_impl->timers.end(), later);
    m_impl->update_ready_time();
}

TimePoint GlibExecutor::now() const { return Clock::now(); }

GMainContext* GlibExecutor::context() const { return m_impl->context; }

}
