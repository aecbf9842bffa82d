#include <storage/app_dirs.hpp>
#include <storage/settings_store.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace zo::storage;

namespace {

// Sets the two variables for one test and puts the originals back afterwards.
class Environment : public testing::Test {
protected:
    void SetUp() override
    {
        for (auto& saved : m_saved) {
            char const* value = std::getenv(saved.name);
            saved.value = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    void TearDown() override
    {
        for (auto& saved : m_saved)
            set(saved.name, saved.value);
    }
    static void set(char const* name, std::optional<std::string> const& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    struct Saved {
        char const* name;
        std::optional<std::string> value;
    };
    Saved m_saved[2] { { "XDG_DATA_HOME", {} }, { "HOME", {} } };
};

}

TEST_F(Environment, application_support_follows_xdg_data_home_then_home)
{
    struct {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    } const cases[] = {
        { "/data", "/home/u", "/data" },
        { std::nullopt, "/home/u", "/home/u/.local/share" },
        { "", "/home/u", "/home/u/.local/share" },
        { "relative/data", "/home/u", "/home/u/.local/share" },
        { "/data", std::nullopt, "/data" },
        { std::nullopt, std::nullopt, std::nullopt },
        { std::nullopt, "", std::nullopt },
        { "relative", "relative_home", std::nullopt },
    };
    for (auto const& c : cases) {
        set("XDG_DATA_HOME", c.xdg);
        set("HOME", c.home);
        auto const directory = application_support_directory();
        auto const label = c.xdg.value_or("<unset>") + " / " + c.home.value_or("<unset>");
        ASSERT_EQ(directory.ok(), c.expected.has_value()) << label;
        if (c.expected)
            EXPECT_EQ(*directory, *c.expected) << label;
        else
            EXPECT_NE(directory.error().message.find("home"), std::string::npos);
    }
}

TEST_F(Environment, settings_store_lives_in_the_zelo_orbyx_folder_and_needs_a_home)
{
    set("XDG_DATA_HOME", std::nullopt);
    set("HOME", "/home/u");
    auto const store = SettingsStore::create();
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(store->directory(), "/home/u/.local/share/zelo_orbyx");

    set("HOME", std::nullopt);
    EXPECT_FALSE(SettingsStore::create().ok());
}
