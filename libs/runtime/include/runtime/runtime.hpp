#pragma once

// The concurrency pieces the hub is written with. Threads: the UI thread runs the host's main loop
// and, on it, an Executor for page tasks (GlibExecutor in the desktop host, ManualExecutor with
// virtual time in tests); a BackgroundRuntime runs Asio work on two worker threads; a few plain
// threads block on channels. Work crosses threads only by posting to an executor or sending on a
// channel.
//
// How a service posts to a page
// -----------------------------
// The page owns the receiving end; the service keeps a copy of the sending end in a slot and sends
// from whatever thread it runs on. Sending never blocks, and a send after the page is gone is
// dropped.
//
//     class GlassesService {
//     public:
//         void set_listener(Sender<DeviceList> listener) { m_listener.set(std::move(listener)); }
//         void remove_listener() { m_listener.set(Sender<DeviceList> {}); }
//     private:
//         void on_hotplug(DeviceList devices)               // a background worker thread
//         {
//             auto listener = m_listener.lock();
//             listener->send(std::move(devices));
//         }
//         Slot<Sender<DeviceList>> m_listener;
//     };
//
// How a page awaits it
// --------------------
// The page makes the channel when it mounts, hands the sender to the service through the shared
// handle (locked for that one call) and drains the receiver in a task owned by the page's scope.
// The task resumes on the UI executor; when the page unmounts its scope is destroyed and the task
// with it, wherever it waits.
//
//     Task drain_devices(Receiver<DeviceList> devices, AppState state)
//     {
//         while (auto list = co_await devices.recv())
//             state.show(*list);
//     }
//
//     auto [sender, receiver] = channel<DeviceList>();
//     glasses.write()->set_listener(std::move(sender));          // Shared<GlassesService> glasses
//     scope.spawn(ui_executor, drain_devices(std::move(receiver), state));
//
// Work that must not run on the UI thread goes to the background runtime, and its result comes
// back to the task on the UI executor:
//
//     auto listing = co_await run_on(background, [] { return list_displays(); });
//     co_await sleep_for(ui_executor, std::chrono::seconds(1));
//
// A request to a plain worker thread carries a one-shot reply channel:
//
//     auto [reply, response] = oneshot<std::optional<uint32_t>>();
//     requests.send(CreateDisplay { config, std::move(reply) });
//     std::optional<std::optional<uint32_t>> id = co_await response;   // nullopt: worker gone
//
// One rule for GCC 12
// -------------------
// GCC 12 destroys some temporaries of a co_await expression twice: lambdas with captures and
// brace-initialised aggregates (`Config { ... }`) whose members have destructors. Build such a
// value in a named local first and pass the local:
//
//     auto config = VirtualDisplayConfig { .name = "Desk 2", ... };
//     auto id = co_await display.add_virtual_display(config);    // not add_...(VirtualDisplayConfig { ... })
//
// Values with constructors (std::string("x"), a class built by its constructor) and lambdas
// without captures, or capturing only references and numbers, are safe as temporaries.

#include <runtime/background.hpp>
#include <runtime/channel.hpp>
#include <runtime/executor.hpp>
#include <runtime/manual_executor.hpp>
#include <runtime/notify.hpp>
#include <runtime/shared.hpp>
#include <runtime/task.hpp>
