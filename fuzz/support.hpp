#pragma once

// What every fuzz target shares: a log that formats its records but keeps them, and the way a
// broken promise stops the run.

#include <zo/log.hpp>

#include <cstdio>
#include <memory>

namespace zo::fuzz {

// The facade's records are formatted as in the hub, so the log lines of the code under test run too,
// and then dropped: written out they would cost more than the parsing. Installed once, since the
// facade keeps every state it was given until exit.
inline void quiet_log()
{
    struct Discard final : zo::log::Sink {
        void write(zo::log::Record const&) override { }
    };
    static bool const installed = [] {
        zo::log::install(std::make_shared<Discard>(), zo::log::Filter::everything());
        return true;
    }();
    (void)installed;
}

// Stops at once, the way libFuzzer and the replay both recognise as a crash, naming the promise.
inline void require(bool holds, char const* promise)
{
    if (holds)
        return;
    std::fprintf(stderr, "broken: %s\n", promise);
    std::fflush(stderr);
    __builtin_trap();
}

}
