#pragma once

// What every host of the page shares, whatever shows it: the page's address scheme, its security
// policy, the page text, the asset lookup, the messages the page's runtime posts, and the session
// that carries renderings to the page and events back to the UI core.
//
// Functions: any thread. PageSession: UI thread only, like the Dom it drives.

#include <ui/dom.hpp>
#include <ui/patch.hpp>

#include <zo/result.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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
// The page could not apply a patch (its tree is not the one the hub thinks it shows): it needs the
// whole body again.
struct PageResync {
};
struct PagePainted {
    // Milliseconds since the epoch.
    double time;
};
using PageMessage = std::variant<PageEvent, PageReady, PagePainted, PageResync>;

// Patches as the runtime's patch function takes them: [{"path": [0, 2], "html": "..."}, ...], and
// for an element whose attributes alone changed {"path": [...], "tag": "button", "attributes":
// [["class", "..."], ...]}.
nlohmann::ordered_json patches_list(const std::vector<zo::ui::ElementPatch>&);
std::string patches_json(const std::vector<zo::ui::ElementPatch>&);

// A message from the runtime, as JSON text.
[[nodiscard]] zo::Result<PageMessage> parse_page_message(std::string_view json);

// Carries the Dom's renderings to one page and the page's messages back. The page is served with
// the rendering of that moment; later changes go out once the page's runtime says it is ready, and
// only what differs from what the page already has: the elements that changed through
// `send_patches`, or the whole body through `send_body` when its top level changed.
class PageSession {
public:
    struct Transport {
        std::function<void(const std::string& body_html)> send_body;
        std::function<void(const std::vector<zo::ui::ElementPatch>&)> send_patches;
        std::function<void(const std::string& head_html)> send_head;
        // The page's first contentful paint, once per session; may be empty.
        std::function<void()> painted;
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
    void send_whole_body();

    zo::ui::Dom& m_dom;
    Transport m_transport;
    bool m_ready { false };
    bool m_painted { false };
    // What the page shows: the rendered nodes are immutable, so holding them is holding a copy.
    zo::ui::RenderedNodes m_page_body;
    std::string m_page_head;
};

}
