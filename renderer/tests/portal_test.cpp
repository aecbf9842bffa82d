#include <portal/restore_token.hpp>
#include <portal/streams.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace zo::renderer::portal {
namespace {

class TokenFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zo_portal_token_XXXXXX";
        m_folder = ::mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::filesystem::path m_folder;
};

TEST_F(TokenFolder, a_stored_token_reads_back_and_only_its_owner_may_read_the_file)
{
    // A permissive umask must not leave the token readable by others.
    mode_t const previous = ::umask(0);
    RestoreTokenFile const file(m_folder / "zelo_orbyx" / "screen_cast_token");
    auto const none = file.read();
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_FALSE(none->has_value());

    ASSERT_TRUE(file.store("3f1c0b7e-2a4d-4e5f-9c8b-7a6d5e4f3c2b"));
    ASSERT_TRUE(file.store("a7b6c5d4-e3f2-4a1b-8c9d-0e1f2a3b4c5d"));
    ::umask(previous);
    auto const read = file.read();
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->value_or(""), "a7b6c5d4-e3f2-4a1b-8c9d-0e1f2a3b4c5d");
    struct stat facts {};
    ASSERT_EQ(::stat(file.path().c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
    // Nothing is left beside it from the replacement.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.path().parent_path()), std::filesystem::directory_iterator {}), 1);

    ASSERT_TRUE(file.drop());
    auto const dropped = file.read();
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(dropped->has_value());
    EXPECT_TRUE(file.drop()) << "dropping a token that is not there is no fault";
}

TEST_F(TokenFolder, a_file_that_holds_no_token_is_an_error_naming_it_and_no_such_token_is_stored)
{
    RestoreTokenFile const file(m_folder / "screen_cast_token");
    struct Case {
        std::string text;
        bool token;
    } const cases[] = {
        { "6b3a9c1e-0d2f-4e8a-b7c6-5d4e3f2a1b0c\n", true },
        { "6b3a9c1e-0d2f-4e8a-b7c6-5d4e3f2a1b0c", true },
        { "", false },
        { "\n", false },
        { "two words\n", false },
        { std::string(300, 'a'), false },
        { std::string("\x01\x02token"), false },
    };
    for (auto const& c : cases) {
        std::ofstream(file.path(), std::ios::trunc) << c.text;
        auto const read = file.read();
        EXPECT_EQ(read.ok(), c.token) << c.text;
        if (!read)
            EXPECT_NE(read.error().message.find(file.path().string()), std::string::npos) << read.error().message;
        else
            EXPECT_EQ(read->value_or(""), "6b3a9c1e-0d2f-4e8a-b7c6-5d4e3f2a1b0c");
    }
    for (char const* refused : { "", "two words", "line\nbreak" })
        EXPECT_FALSE(file.store(refused)) << refused;
}

TEST(PortalStreams, each_panel_gets_the_stream_of_its_monitors_place_and_size_and_a_panel_without_one_none)
{
    std::vector<CaptureRequest> const requests = {
        { 1, { 0, 0, 1920, 1080 }, { 1920, 1080 }, 60 },
        { 2, { 1920, 0, 1280, 720 }, { 1280, 720 }, 60 },
        { 3, { 3200, 0, 1920, 1080 }, { 1920, 1080 }, 30 },
    };
    auto const at = [](uint32_t node, int32_t x, int32_t y, uint32_t width, uint32_t height) { return PortalStream { node, x, y, Size { width, height } }; };
    struct Case {
        char const* what;
        std::vector<PortalStream> streams;
        std::map<uint32_t, std::size_t> matched;
    } const cases[] = {
        { "in the panels' order", { at(40, 0, 0, 1920, 1080), at(41, 1920, 0, 1280, 720), at(42, 3200, 0, 1920, 1080) }, { { 1, 0 }, { 2, 1 }, { 3, 2 } } },
        { "in another order", { at(42, 3200, 0, 1920, 1080), at(40, 0, 0, 1920, 1080) }, { { 1, 1 }, { 3, 0 } } },
        { "a monitor the user did not pick", { at(41, 1920, 0, 1280, 720) }, { { 2, 0 } } },
        { "a stream of a monitor without a panel", { at(43, 5120, 0, 800, 600), at(41, 1920, 0, 1280, 720) }, { { 2, 1 } } },
        { "the right place at another size", { at(40, 0, 0, 1280, 720) }, {} },
        { "the right size at another place", { at(40, 10, 0, 1920, 1080) }, {} },
        { "no place, a size only one panel has", { PortalStream { 41, {}, {}, Size { 1280, 720 } } }, { { 2, 0 } } },
        { "no place, a size two panels have", { PortalStream { 40, {}, {}, Size { 1920, 1080 } } }, {} },
        { "neither place nor size", { PortalStream { 40, {}, {}, {} } }, {} },
        { "the same monitor twice", { at(41, 1920, 0, 1280, 720), at(44, 1920, 0, 1280, 720) }, { { 2, 0 } } },
        { "no streams", {}, {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(match_streams(requests, c.streams), c.matched) << c.what;
}

}
}
