/*
 * Fills the page template, maps request paths to asset files, and carries changes between a Dom
 * and the page that shows it. A PageSession remembers the head and body it last handed over:
 * serve() sets that baseline and clears the ready flag, and a ready message sets the flag again.
 * From then on push() compares the Dom with the baseline and sends only the difference. receive()
 * parses a message into a variant and acts on its type; an event goes to the Dom, whose update
 * callback leads back into push().
 */
#include <host/page.hpp>

#include <ui/html.hpp>
#include <zo/log.hpp>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <type_traits>
#include <utility>

namespace zelo_orbyx::host {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::host::page";

constexpr std::string_view head_marker = "<!--zo:head-->";
constexpr std::string_view body_marker = "<!--zo:body-->";
constexpr std::string_view assets_prefix = "/assets/";

// Percent signs are refused rather than decoded, so "%2e%2e" can't become ".." further on. The
// empty check catches a doubled slash as well as a trailing one: "/assets//runtime.js" and
// "/assets/" both fail here.
bool is_plain_segment(std::string_view segment)
{
    if (segment.empty() || segment == "." || segment == "..")
        return false;
    for (char c : segment) {
        if (c == '\\' || c == '%' || c == '\0' || c == ':')
            return false;
    }
    return true;
}

// Compares whole path components, so "/a/assets2" does not count as inside "/a/assets", as it
// would by text prefix. The folder itself is not within itself: the path needs at least one
// component more. Both paths must be canonical, because links and ".." are not resolved here.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    auto const [folder_end, path_end] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folder_end == folder.end() && path_end != path.end();
}

}

zo::Result<std::string> fill_page(std::string_view page_template, std::string_view head_html, std::string_view body_html)
{
    // Both markers are located in the template before anything is inserted, so marker text inside
    // the inserted HTML stays as it is.
    auto const head_at = page_template.find(head_marker);
    auto const body_at = page_template.find(body_marker);
    if (head_at == std::string_view::npos || body_at == std::string_view::npos || body_at < head_at)
        return zo::make_error("The page template lacks its head or body marker");
    std::string page;
    // Slightly more than needed, since the markers drop out, so the appends below don't
    // reallocate.
    page.reserve(page_template.size() + head_html.size() + body_html.size());
    page += page_template.substr(0, head_at);
    page += head_html;
    // For "<!--zo:head-->|<!--zo:body-->" head_at is 0 and body_at 15; less the marker's 14
    // characters, one character is left, the "|". The markers can't overlap, as each has its only
    // "<" at its start, so the length never drops below zero.
    page += page_template.substr(head_at + head_marker.size(), body_at - head_at - head_marker.size());
    page += body_html;
    page += page_template.substr(body_at + body_marker.size());
    return page;
}

// Works in two stages: the request text is checked segment by segment without touching the disk,
// then the resulting path is resolved on disk, where links show where they lead.
zo::Result<std::filesystem::path> resolve_asset(const std::filesystem::path& assets_dir, std::string_view request_path)
{
    if (!request_path.starts_with(assets_prefix))
        return zo::make_error(fmt::format("Refused asset path \"{}\": not below /assets/", request_path));

    std::filesystem::path candidate = assets_dir;
    auto rest = request_path.substr(assets_prefix.size());
    while (true) {
        auto const slash = rest.find('/');
        // In the last segment slash is npos, and substr() then takes all that remains:
        // "styling/main.css" yields "styling", then "main.css".
        auto const segment = rest.substr(0, slash);
        if (!is_plain_segment(segment))
            return zo::make_error(fmt::format("Refused asset path \"{}\"", request_path));
        candidate /= std::string(segment);
        if (slash == std::string_view::npos)
            break;
        rest = rest.substr(slash + 1);
    }

    std::error_code error;
    // The folder is resolved too, so that is_within() compares like with like even when the asset
    // folder is itself reached through a link.
    auto const folder = std::filesystem::canonical(assets_dir, error);
    if (error)
        return zo::make_error(fmt::format("The asset folder {} is missing: {}", assets_dir.string(), error.message()));
    auto const file = std::filesystem::canonical(candidate, error);
    // A folder such as "/assets/styling" exists but is no regular file, so it gets the same answer
    // as a missing name.
    if (error || !std::filesystem::is_regular_file(file, error))
        return zo::make_error(fmt::format("No asset at \"{}\"", request_path));
    // A link inside the folder may still point outside it.
    if (!is_within(file, folder))
        return zo::make_error(fmt::format("Refused asset path \"{}\": it leads out of the asset folder", request_path));
    return file;
}

// The comparison is exact, so ".CSS" gets the fallback type, as does a name without an extension.
// The returned view points at static text and stays valid after the path is gone.
std::string_view mime_type(const std::filesystem::path& path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types { {
        { ".html", "text/html" },
        { ".css", "text/css" },
        { ".js", "text/javascript" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".ico", "image/x-icon" },
        { ".woff2", "font/woff2" },
        { ".txt", "text/plain" },
    } };
    auto const extension = path.extension().string();
    for (auto const& [known, type] : types) {
        if (extension == known)
            return type;
    }
    return "application/octet-stream";
}

nlohmann::ordered_json patches_list(const std::vector<zo::ui::ElementPatch>& patches)
{
    auto list = nlohmann::ordered_json::array();
    for (auto const& patch : patches) {
        if (!patch.sets_attributes()) {
            // A braced list of pairs that each start with a string becomes a JSON object; the two
            // plain strings pushed for an attribute below become an array instead.
            list.push_back({ { "path", patch.path }, { "html", patch.html } });
            continue;
        }
        auto attributes = nlohmann::ordered_json::array();
        for (auto const& [name, value] : patch.attributes)
            attributes.push_back({ name, value });
        list.push_back({ { "path", patch.path }, { "tag", patch.tag }, { "attributes", std::move(attributes) } });
    }
    return list;
}

std::string patches_json(const std::vector<zo::ui::ElementPatch>& patches)
{
    // Text from the network may hold invalid UTF-8; it is replaced, never a reason to stop.
    return patches_list(patches).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

zo::Result<PageMessage> parse_page_message(std::string_view text)
{
    // The parser takes a NUL byte for the end of the text and would read only what comes before it;
    // JSON has no NUL byte outside an escape.
    if (text.find('\0') != std::string_view::npos)
        return zo::make_error("not a JSON object");
    // With exceptions turned off, bad JSON comes back as a discarded value.
    auto const json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return zo::make_error("not a JSON object");
    auto const type = json.find("type");
    if (type == json.end() || !type->is_string())
        return zo::make_error("no message type");

    if (*type == "event") {
        auto const id = json.find("id");
        auto const kind = json.find("kind");
        auto const value = json.find("value");
        // The parser stores only non-negative integers that fit 64 bits as unsigned, so -1, 1.5
        // and larger numbers are refused and the conversion below can't wrap.
        if (id == json.end() || !id->is_number_unsigned() || kind == json.end() || !kind->is_string() || value == json.end() || !value->is_string())
            return zo::make_error("an event needs a handler id, a kind and a value");
        return PageMessage { PageEvent { id->get<uint64_t>(), kind->get<std::string>(), value->get<std::string>() } };
    }
    if (*type == "ready")
        return PageMessage { PageReady {} };
    if (*type == "resync")
        return PageMessage { PageResync {} };
    if (*type == "painted") {
        auto const time = json.find("time");
        if (time == json.end() || !time->is_number())
            return zo::make_error("a paint report needs its time");
        return PageMessage { PagePainted { time->get<double>() } };
    }
    return zo::make_error(fmt::format("unknown message type {}", type->dump()));
}

PageSession::PageSession(zo::ui::Dom& dom, Transport transport)
    : m_dom(dom)
    , m_transport(std::move(transport))
{
    // The callback holds this session's address, so the session must stay where it is until the
    // destructor clears the callback, and the Dom must outlive it.
    m_dom.set_on_update([this] { push(); });
}

PageSession::~PageSession() { m_dom.set_on_update(nullptr); }

zo::Result<std::string> PageSession::serve(std::string_view page_template)
{
    auto head = m_dom.head_html();
    auto page = fill_page(page_template, head, m_dom.body_html());
    if (!page)
        return page;
    // Reached only when the template could be filled; after a failure the session keeps its
    // earlier baseline and ready flag.
    m_ready = false;
    m_page_head = std::move(head);
    m_page_body = m_dom.body();
    return page;
}

void PageSession::receive(std::string_view json)
{
    auto message = parse_page_message(json);
    if (!message) {
        zo::log::warn(log_target, "Dropped a malformed message from the page: {}", message.error().message);
        return;
    }
    std::visit(
        [this](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, PageEvent>) {
                if (!m_dom.dispatch(m.handler_id, zo::ui::Event { std::move(m.kind), std::move(m.value) }))
                    zo::log::debug(log_target, "No handler {} in the current rendering", m.handler_id);
            } else if constexpr (std::is_same_v<M, PageReady>) {
                m_ready = true;
                // Updates that came before this point were skipped by push() without moving the
                // baseline, so this call sends them all as one difference.
                push();
            } else if constexpr (std::is_same_v<M, PageResync>) {
                zo::log::warn(log_target, "The page could not apply a change; it gets the whole page again");
                if (m_ready)
                    send_whole_body();
            } else {
                zo::log::debug(log_target, "First paint at {:.1f} ms since the epoch", m.time);
                // The flag is set even without a callback, and serve() does not reset it, so a
                // reloaded page's paint is not passed on.
                if (!std::exchange(m_painted, true) && m_transport.painted)
                    m_transport.painted();
            }
        },
        *message);
}

void PageSession::push()
{
    if (!m_ready)
        return;
    auto head = m_dom.head_html();
    if (head != m_page_head) {
        m_page_head = std::move(head);
        m_transport.send_head(m_page_head);
    }
    // No result and an empty result differ: the first sends the whole body, the second sends
    // nothing.
    auto patches = zo::ui::diff_body(m_page_body, m_dom.body());
    if (!patches) {
        send_whole_body();
        return;
    }
    // Kept even when nothing differs, so that the next comparison skips the same nodes at once.
    m_page_body = m_dom.body();
    if (!patches->empty())
        m_transport.send_patches(*patches);
}

void PageSession::send_whole_body()
{
    m_page_body = m_dom.body();
    m_transport.send_body(zo::ui::to_html(m_page_body));
}

}
