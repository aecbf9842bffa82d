#include <utils/logger.hpp>

#include <storage/settings_store.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <cstdio>

namespace {

constexpr std::string_view log_target = "zelo_orbyx::main";

}

int main()
{
    auto settings = zo::storage::SettingsStore::create();
    if (!settings) {
        fmt::print(stderr, "Cannot find the settings directory: {}\n", settings.error().message);
        return 1;
    }

    zelo_orbyx::utils::init_logger();
    zo::log::info(log_target, "Starting ZeloOrbyx, settings in {}", settings->directory().string());

    fmt::print("The window is not built yet.\n");
    return 0;
}
