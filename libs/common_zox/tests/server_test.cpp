#include <common_zox/server.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

using namespace common_zox;
namespace fs = std::filesystem;

namespace {

// Points ZELO_ORBYX_SOCKET_DIR at a fresh folder for one test and puts the old value back after.
class SocketDir : public testing::Test {
protected:
    void SetUp() override
    {
        if (char const* old = std::getenv(socket_dir_variable))
            m_previous = old;
        std::string pattern = (fs::temp_directory_path() / "zo_socket_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        setenv(socket_dir_variable, m_dir.c_str(), 1);
    }

    void TearDown() override
    {
        if (m_previous)
            setenv(socket_dir_variable, m_previous->c_str(), 1);
        else
            unsetenv(socket_dir_variable);
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    fs::path socket_path() const { return m_dir / "zeloorbyx.sock"; }

    fs::path m_dir;
    std::optional<std::string> m_previous;
};

}

TEST(SocketName, path_joins_folder_and_file_name_within_the_address_limit)
{
    struct {
        std::string folder;
        std::optional<std::string> path;
    } const cases[] = {
        { "/tmp/", "/tmp/zeloorbyx.sock" },
        { "/tmp", "/tmp/zeloorbyx.sock" },
        { "/var/run/x/", "/var/run/x/zeloorbyx.sock" },
        { std::string("/tmp/a\0b", 8), std::nullopt },
        // 93 + 14 = 107 bytes plus the terminating NUL fill the 108-byte address exactly.
        { "/" + std::string(91, 'd') + "/", "/" + std::string(91, 'd') + "/zeloorbyx.sock" },
        { "/" + std::string(92, 'd') + "/", std::nullopt },
    };
    for (auto const& c : cases) {
        auto const path = socket_path_in(c.folder);
        ASSERT_EQ(path.ok(), c.path.has_value()) << c.folder;
        if (path) {
            EXPECT_EQ(*path, *c.path);
        }
    }
}

TEST_F(SocketDir, socket_name_follows_the_environment_and_defaults_to_tmp)
{
    auto const moved = socket_name();
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(*moved, socket_path().string());

    unsetenv(socket_dir_variable);
    auto const fixed = socket_name();
    ASSERT_TRUE(fixed.ok());
    EXPECT_EQ(*fixed, "/tmp/zeloorbyx.sock");

    setenv(socket_dir_variable, "", 1);
    EXPECT_EQ(*socket_name(), "/tmp/zeloorbyx.sock");

    setenv(socket_dir_variable, ("/" + std::string(200, 'd')).c_str(), 1);
    EXPECT_FALSE(socket_name().ok());
    EXPECT_FALSE(reset_socket().ok());
}

TEST_F(SocketDir, reset_with_nothing_there_succeeds_silently)
{
    testing::internal::CaptureStdout();
    auto const result = reset_socket();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(result.ok());
}

TEST_F(SocketDir, reset_removes_a_stale_file_and_says_so_once)
{
    std::ofstream(socket_path()) << "stale";
    testing::internal::CaptureStdout();
    auto const result = reset_socket();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "INFO: Removed stale socket at " + socket_path().string() + "\n");
    EXPECT_TRUE(result.ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path())));
}

TEST_F(SocketDir, reset_removes_a_dangling_link_itself)
{
    fs::create_symlink(m_dir / "nowhere", socket_path());
    testing::internal::CaptureStdout();
    auto const result = reset_socket();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "INFO: Removed stale socket at " + socket_path().string() + "\n");
    EXPECT_TRUE(result.ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path())));
}

// Tests run as root, so a permission error cannot be staged; a non-empty directory cannot be
// removed by anyone.
TEST_F(SocketDir, reset_reports_a_failed_removal_without_output)
{
    fs::create_directory(socket_path());
    std::ofstream(socket_path() / "inside") << "x";
    testing::internal::CaptureStdout();
    auto const result = reset_socket();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find(socket_path().string()), std::string::npos) << result.error().message;
    EXPECT_TRUE(fs::exists(socket_path()));
}
