/*
 * Starts other programs for the user: a display settings program found on PATH, and the default
 * handlers for folders and URLs. Each call reports whether the launch itself worked and does not
 * follow what the program does afterwards. GLib errors become the text of the returned error
 * through one helper, which also frees them.
 */
#include <platform/gtk/gtk_desktop.hpp>

#include <fmt/format.h>
#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zelo_orbyx::platform::gtk {

namespace {

// Takes ownership of the error: the message is copied before the error is freed, and the caller's
// pointer must not be used again.
std::string take_message(GError* error)
{
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

class GtkOpener final : public Opener {
public:
    zo::Result<void> open_display_settings() override
    {
        for (auto const& candidate : display_settings_programs) {
            gchar* found = g_find_program_in_path(std::string(candidate.program).c_str());
            if (!found)
                continue;
            std::string const program = found;
            g_free(found);
            std::string const argument(candidate.argument);
            // These pointers lead into program and argument, which therefore have to live until
            // the spawn returns. An empty argument is left out, since the program would otherwise
            // receive an empty parameter.
            std::vector<char*> argv { const_cast<char*>(program.c_str()) };
            if (!argument.empty())
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            // Not waited for; GLib's double fork leaves no child of ours behind.
            GError* error = nullptr;
            // A program that is found but fails to start ends the search; later candidates are
            // tried just when earlier ones are not on PATH.
            if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error))
                return zo::make_error(fmt::format("Cannot start {}: {}", program, take_message(error)));
            return {};
        }
        std::string names;
        for (auto const& candidate : display_settings_programs)
            names += (names.empty() ? "" : ", ") + std::string(candidate.program);
        return zo::make_error(fmt::format("No display settings program found (looked for {})", names));
    }

    zo::Result<void> open_folder(std::filesystem::path const& folder) override
    {
        // Checked first because the URI launcher would open a plain file with that file's own
        // handler.
        if (!std::filesystem::is_directory(folder))
            return zo::make_error(fmt::format("There is no folder at {}", folder.string()));
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
        if (!uri)
            return zo::make_error(fmt::format("Cannot name {} for the file manager: {}", folder.string(), take_message(error)));
        bool const launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
        g_free(uri);
        if (!launched)
            return zo::make_error(fmt::format("Cannot open {}: {}", folder.string(), take_message(error)));
        return {};
    }

protected:
    zo::Result<void> do_open_url(std::string const& url) override
    {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
            return zo::make_error(fmt::format("Cannot open {}: {}", url, take_message(error)));
        return {};
    }
};

}

std::shared_ptr<Opener> make_opener() { return std::make_shared<GtkOpener>(); }

}
