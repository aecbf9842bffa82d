#include <system/path_resolver.hpp>

#include <assets.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace zelo_orbyx;
namespace fs = std::filesystem;

namespace {

std::string read(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string bytes(fs::file_size(path), '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::string sha256_of(fs::path const& path)
{
    std::string command = "sha256sum '" + path.string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    char digest[65] = {};
    size_t const size = std::fread(digest, 1, 64, pipe);
    pclose(pipe);
    return std::string(digest, size);
}

}

TEST(AssetReleasePath, joins_the_bundle_resources_folder_and_the_asset)
{
    struct {
        std::string_view executable;
        std::string_view asset;
        std::string_view path;
    } const cases[] = {
        { "/Applications/ZeloOrbyx.app/Contents/MacOS/zelo_orbyx", "/assets/zelo_ar_space-0123456789abcdef",
            "/Applications/ZeloOrbyx.app/Contents/Resources/assets/zelo_ar_space-0123456789abcdef" },
        { "/b/ZeloOrbyx.app/Contents/MacOS/zelo_orbyx", "assets/icons/tray_icon.png",
            "/b/ZeloOrbyx.app/Contents/Resources/assets/icons/tray_icon.png" },
        // An executable directly under the root: both components go, the root stays.
        { "/MacOS/zelo_orbyx", "/assets/x", "/Resources/assets/x" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(zo::os::asset_release_path_for(c.executable, c.asset), c.path) << c.executable;
}

TEST(AssetReleasePath, the_running_executable_resolves_beside_its_own_folder)
{
    // The test binary is no bundle, but the rule is the same: two components up, then Resources.
    auto const self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(zo::os::asset_release_path("/assets/x"), (self.parent_path().parent_path() / "Resources").string() + "/assets/x");
}

TEST(AssetReleasePath, the_build_bundles_the_renderer_under_its_content_hash)
{
    auto const hub = fs::path(ZO_BUNDLE_DIR) / "Contents" / "MacOS" / "zelo_orbyx";
    auto const renderer = fs::path(zo::os::asset_release_path_for(hub, ZELO_AR_SPACE));

    ASSERT_TRUE(fs::is_regular_file(renderer)) << renderer;
    EXPECT_EQ(renderer.parent_path(), fs::path(ZO_BUNDLE_DIR) / "Contents" / "Resources" / "assets");
    auto const name = renderer.filename().string();
    ASSERT_EQ(name.size(), std::string_view("zelo_ar_space-").size() + 16) << name;
    EXPECT_EQ(name, "zelo_ar_space-" + sha256_of(renderer).substr(0, 16));
    EXPECT_EQ(read(renderer), read(ZO_BUNDLED_RENDERER_PATH));
    // Copies of earlier builds are gone, so there is one renderer to find.
    size_t copies = 0;
    for (auto const& entry : fs::directory_iterator(renderer.parent_path()))
        copies += entry.path().filename().string().starts_with("zelo_ar_space-");
    EXPECT_EQ(copies, 1u);
}

TEST(RendererForRun, a_chosen_renderer_replaces_the_bundled_one_only_when_it_is_an_executable_file)
{
    auto const folder = fs::temp_directory_path() / ("zo_renderer_for_run_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    auto const executable = folder / "renderer";
    auto const plain = folder / "notes.txt";
    std::ofstream(executable) << "#!/bin/sh\n";
    std::ofstream(plain) << "text";
    fs::permissions(executable, fs::perms::owner_all);

    struct {
        std::string chosen;
        std::string expected; // empty: refused
    } const cases[] = {
        { "", "/bundle/assets/zelo_ar_space-0123456789abcdef" },
        { executable.string(), executable.string() },
        { plain.string(), "" },
        { folder.string(), "" },
        { (folder / "missing").string(), "" },
    };
    for (auto const& c : cases) {
        auto const chosen = renderer_for_run(c.chosen, "/bundle/assets/zelo_ar_space-0123456789abcdef");
        if (c.expected.empty()) {
            ASSERT_FALSE(chosen.ok()) << c.chosen;
            EXPECT_EQ(chosen.error().message, "ZELO_ORBYX_RENDERER is " + c.chosen + ", which is no executable file");
        } else {
            ASSERT_TRUE(chosen.ok()) << c.chosen << ": " << chosen.error().message;
            EXPECT_EQ(*chosen, c.expected);
        }
    }
    fs::remove_all(folder);
}
