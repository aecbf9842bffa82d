#pragma once

// The executor of the desktop host: work runs on a GLib main context, inside whatever loop drives
// that context (GTK's main loop on the UI thread). A post from another thread wakes a sleeping loop
// at once.

#include <runtime/executor.hpp>

#include <memory>

typedef struct _GMainContext GMainContext;

namespace zo::runtime {

class GlibExecutor final : public Executor {
public:
    // `context` nullptr means the global default context, the one GTK runs. The executor holds a
    // reference to the context. Construct and destroy it on the thread that runs the context;
    // work still pending at destruction is dropped without running.
    explicit GlibExecutor(GMainContext* context = nullptr);
    ~GlibExecutor() override;
    GlibExecutor(const GlibExecutor&) = delete;
    GlibExecutor& operator=(const GlibExecutor&) = delete;

    // Any thread. A function that throws has its exception logged; the loop carries on.
    void post(std::function<void()> fn) override;
    void post_after(Duration delay, std::function<void()> fn) override;
    TimePoint now() const override;

    GMainContext* context() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}
