#pragma once

// How the harnesses of real systems wait: their back ends report from threads of their own, so the
// harness waits in real time, running what the back end posted meanwhile on the UI executor.

#include <runtime/manual_executor.hpp>

#include <chrono>
#include <thread>

namespace zelo_orbyx::platform::contract {

// Long enough for what the system does at once to have been posted and run.
inline void settle(zo::runtime::ManualExecutor& ui)
{
    for (int round = 0; round < 10; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ui.run_until_idle();
    }
}

// Until what `read` returns (the system's own account of its monitors) has stayed the same for a
// while, or 20 seconds have passed.
template<typename Read>
void wait_until_steady(zo::runtime::ManualExecutor& ui, Read read)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto seen = read();
    int quiet_rounds = 0;
    while (quiet_rounds < 10 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ui.run_until_idle();
        auto now = read();
        quiet_rounds = now == seen ? quiet_rounds + 1 : 0;
        seen = std::move(now);
    }
    ui.run_until_idle();
}

}
