#pragma once

// What every host of the page shares, whatever shows it: the page's address scheme, its security
// policy, the page text, the asset lookup, the messages the page's runtime posts, and the session
// that carries renderings to the page and events back to the UI core.
//
// Functions: any thread. PageSession: UI thread only, like the Dom it drives.

#include <ui/dom.hpp>

#include <zo/result.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace zelo_orbyx::host {

// The page is zo://app/ and its assets zo://app/assets/...; nothing else is ever loaded.
inline constexpr std::string_view page_scheme = "zo";
inline constexpr std::string_view page_uri = "zo://app/";

// The same policy is sent as a header and stated in index.html, so that a host which cannot send
// headers still enforces it.
inline constexpr std::string_view content_security_policy
    = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; base-uri 'none'; form-action 'none'";

// The name under window.webkit.messageHandlers that the runtime posts to.
inline constexpr std::string_view message_handler_name = "zo";

// index.html with the head links and the body put in place of its two markers.
[[nodiscard]] zo::Result<std::string> fill_page(std::string_view page_template, std::string_view head_html, std::string_view body_html);

// The file for a request path such as "/assets/styling/main.css". Only plain names below the asset
// folder are served: "..", ".", empty segments, backslashes, percent escapes, and links that lead
// out of the folder are refused.
[[nodiscard]] zo::Result<std::filesystem::path> resolve_asset(const std::filesystem::path& assets_dir, std::string_view request_path);

// The Content-Type for an asset, by its extension.
std::string_view mime_type(const std::filesystem::path&);

struct PageEvent {
    uint64_t handler_id;
    std::string kind;
    std::string value;
};
struct PageReady {
};
struct PagePainted {
    // Milliseconds since the epoch.
    double time;
};
using PageMessage = std::variant<PageEvent, PageReady, PagePainted>;

// A message from the runtime, as JSON text.
[[nodiscard]] zo::Result<PageMessage> parse_page_message(std::string_view json);

// Carries the Dom's renderings to one page and the page's messages back. The page is served with
// the rendering of that moment; later changes go out through `send_body` / `send_head` once the
// page's runtime says it is ready, and only when they differ from what the page already has.
class PageSession {
public:
    struct Transport {
        std::function<void(const std::string& body_html)> send_body;
        std::function<void(const std::string& head_html)> send_head;
    };

    // Takes over the Dom's update callback for as long as the session lives.
    PageSession(zo::ui::Dom&, Transport);
    ~PageSession();
    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;

    // The whole page for the template, as the page is served now. Serving starts the page anew: the
    // runtime must say it is ready again before changes are sent.
    [[nodiscard]] zo::Result<std::string> serve(std::string_view page_template);

    // A message posted by the page's runtime, as JSON text. Malformed ones are logged and dropped.
    void receive(std::string_view json);

private:
    void push();

    zo::ui::Dom& m_dom;
    Transport m_transport;
    bool m_ready { false };
    std::string m_page_body;
    std::string m_page_head;
};

}
