// The parts of the wait from plugging the glasses to the AR space ready, for bench/plug_to_ready.mjs:
// a raw launch of the renderer with the arguments the hub gave it (bench/raw_launch.hpp), and one
// listing of the monitors through the back end of ZELO_ORBYX_PLATFORM, as the pages ask for it. Each
// the median of its runs. The listings come after one to warm up, as the hub's long-lived connection
// to its back end is. The launches do not: the hub never starts the renderer right after another
// start, and a launch that follows one by a millisecond finds the processor's caches full of the
// renderer and its libraries, and was a millisecond faster than any the hub could make. The
// renderer's file is in the page cache all the same, since the hub has just started it.
//
//   zo_plug_parts <renderer> <arguments as JSON> <runs>
// prints "launch <ms> ms" and "listing <ms> ms".

#include "raw_launch.hpp"

#include <platform/back_end.hpp>

#include <runtime/background.hpp>
#include <runtime/manual_executor.hpp>

#include <filesystem>

namespace fs = std::filesystem;
using namespace zelo_orbyx::bench;

int main(int argc, char** argv)
{
    if (argc != 4) {
        fmt::print(stderr, "usage: zo_plug_parts <renderer> <arguments as JSON> <runs>\n");
        return 2;
    }
    int const runs = std::max(1, std::atoi(argv[3]));
    std::string folder = (fs::temp_directory_path() / "zo_bench_parts_XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        return 2;
    std::vector<double> launches;
    for (int i = 0; i < runs; ++i)
        launches.push_back(raw_launch(argv[1], folder, argv[2]) * 1e3);
    fs::remove_all(folder);

    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background { 1 };
    auto platform = zelo_orbyx::platform::create_platform(ui, background);
    if (!platform) {
        fmt::print(stderr, "{}\n", platform.error().message);
        return 2;
    }
    std::vector<double> listings;
    for (int i = 0; i <= runs; ++i) {
        auto const start = Clock::now();
        auto const listed = platform->displays->active_displays();
        double const elapsed = seconds_since(start);
        if (!listed) {
            fmt::print(stderr, "{}\n", listed.error().message);
            return 2;
        }
        if (i > 0)
            listings.push_back(elapsed * 1e3);
    }
    fmt::print("launch {:.3f} ms\nlisting {:.3f} ms\n", median(launches), median(listings));
    return 0;
}
