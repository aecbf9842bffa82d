#include <host/page.hpp>
#include <host/pipe_host.hpp>

#include <zo/log.hpp>

#include <glib.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

namespace zelo_orbyx::host {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::host::pipe_host";

// Lives on the stack of run_pipe_host(), which removes the watch before returning; its address
// also identifies that watch for removal.
struct PipeState {
    PageSession* session;
    GMainLoop* loop;
};

void write_line(std::FILE* output, const nlohmann::ordered_json& message)
{
    // Text from the network may hold invalid UTF-8; it is replaced, never a reason to stop.
    auto line = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // Line breaks inside strings are escaped by dump(), so this is the only one and the message
    // stays on one line.
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), output);
    // Without the flush a message could wait in the stdio buffer while the other side waits for
    // it.
    std::fflush(output);
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data)
{
    auto& state = *static_cast<PipeState*>(data);
    // Input is handled before a hang-up, since both can be signalled together while lines are
    // still unread.
    if (condition & G_IO_IN) {
        gchar* line = nullptr;
        gsize length = 0;
        GError* error = nullptr;
        auto const status = g_io_channel_read_line(channel, &line, &length, nullptr, &error);
        if (status == G_IO_STATUS_NORMAL && line) {
            // Built from the length, not up to a NUL, so that a NUL byte reaches the parser and is
            // refused there.
            std::string_view text(line, length);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.remove_suffix(1);
            if (!text.empty())
                state.session->receive(text);
            g_free(line);
            return TRUE;
        }
        g_free(line);
        if (error) {
            zo::log::error(log_target, "Cannot read the page's messages: {}", error->message);
            g_error_free(error);
        }
        if (status == G_IO_STATUS_AGAIN)
            return TRUE;
    }
    g_main_loop_quit(state.loop);
    return FALSE;
}

}

struct PipeHostStop::State {
    GMainLoop* loop { nullptr };
    bool stopped { false };
};

PipeHostStop::PipeHostStop()
    : m_state(std::make_shared<State>())
{
}

// The flag outlasts the call, so a stop made before the loop exists is still seen by
// run_pipe_host().
void PipeHostStop::operator()() const
{
    m_state->stopped = true;
    if (m_state->loop)
        g_main_loop_quit(m_state->loop);
}

zo::Result<void> run_pipe_host(zo::ui::Dom& dom, const std::filesystem::path& assets_dir, int input_fd, std::FILE* output, PipeHostStop stop)
{
    std::ifstream file(assets_dir / "index.html", std::ios::binary);
    if (!file)
        return zo::make_error(fmt::format("The page is missing from the bundle: cannot read {}", (assets_dir / "index.html").string()));
    std::stringstream page_template;
    page_template << file.rdbuf();

    PageSession session(dom,
        PageSession::Transport {
            .send_body = [output](const std::string& body) { write_line(output, { { "type", "body" }, { "body", body } }); },
            .send_patches = [output](const std::vector<zo::ui::ElementPatch>& patches) {
                write_line(output, { { "type", "patch" }, { "patches", patches_list(patches) } });
            },
            .send_head = [output](const std::string& head) { write_line(output, { { "type", "head" }, { "head", head } }); },
            .painted = nullptr,
        });
    auto const page = ZO_TRY(session.serve(page_template.str()));
    write_line(output, { { "type", "page" }, { "html", page } });

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    PipeState state { &session, loop };
    GIOChannel* channel = g_io_channel_unix_new(input_fd);
    g_io_channel_set_encoding(channel, nullptr, nullptr);
    g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &state);
    stop.m_state->loop = loop;
    if (!stop.m_state->stopped)
        g_main_loop_run(loop);
    stop.m_state->loop = nullptr;
    // A stop leaves the watch in place; the end of the input removed it already.
    g_source_remove_by_user_data(&state);
    g_io_channel_unref(channel);
    g_main_loop_unref(loop);
    zo::log::info(log_target, "The page's input ended");
    return {};
}

}
