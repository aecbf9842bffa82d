#include <runtime/background.hpp>

#include <zo/log.hpp>

namespace zo::runtime {

namespace {
constexpr std::string_view log_target = "zo::runtime::background";
}

BackgroundRuntime::BackgroundRuntime(size_t threads)
    : m_work(asio::make_work_guard(m_io))
{
    m_threads.reserve(threads);
    for (size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { run_worker(); });
}

BackgroundRuntime::~BackgroundRuntime() { stop(); }

void BackgroundRuntime::run_worker()
{
    // One failing handler must not take a worker down with it.
    for (;;) {
        try {
            m_io.run();
            return;
        } catch (const std::exception& error) {
            zo::log::error(log_target, "Background work failed: {}", error.what());
        } catch (...) {
            zo::log::error(log_target, "Background work failed");
        }
    }
}

void BackgroundRuntime::stop()
{
    std::lock_guard lock(m_stop_mutex);
    m_work.reset();
    m_io.stop();
    for (auto& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
    m_threads.clear();
}

}
