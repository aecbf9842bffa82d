// The page's runtime messages as the pipe host gets them, one JSON object per line, carried by a
// PageSession into a small page of handlers (a click counter, a text field whose value the page
// shows as text and as attributes, a select) the way the window's message handler does.
//
// Checked: a line holding a NUL byte, which JSON allows nowhere, is no message; whatever the events
// carry, the page's markup keeps its shape, since every text and attribute value is escaped; the
// session sends only bodies and heads that changed, and every element it sends is a piece of the
// page as it is now.

#include "../support.hpp"

#include <host/page.hpp>

#include <runtime/manual_executor.hpp>
#include <ui/dom.hpp>
#include <ui/element.hpp>
#include <ui/hooks.hpp>
#include <ui/html.hpp>
#include <ui/patch.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using namespace zo::ui;
using zo::fuzz::require;

Element Page(NoProps const&)
{
    auto clicks = use_signal(0);
    auto typed = use_signal(std::string {});
    auto chosen = use_signal(std::string { "a" });
    return fragment({
        head_link("stylesheet", "/assets/tailwind.css"),
        h("button", { on_click([clicks](Event const&) { clicks.set(clicks.peek() + 1); }) }, { text("Clicked " + std::to_string(clicks())) }),
        h("input", { attr("value", typed()), on_input([typed](Event const& event) { typed.set(event.value); }) }),
        h("p", { attr("title", typed()) }, { text(typed()) }),
        // Its attributes alone change: it travels as a patch of attributes.
        h("div", { attr("data-typed", typed()) }, { h("span", {}, { text("typed") }) }),
        h("select", { attr("data-chosen", chosen()), on("change", [chosen](Event const& event) { chosen.set(event.value); }) }),
    });
}

// The characters that make markup; a value that slipped through unescaped would change their count.
size_t markup_characters(std::string_view html)
{
    return static_cast<size_t>(std::count_if(html.begin(), html.end(), [](char c) { return c == '<' || c == '>' || c == '"' || c == '\''; }));
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    zo::fuzz::quiet_log();
    zo::runtime::ManualExecutor executor;
    Dom dom(executor, component(Page, {}));
    std::vector<std::string> bodies;
    std::vector<std::vector<ElementPatch>> patches;
    size_t heads = 0;
    zelo_orbyx::host::PageSession session(dom,
        {
            [&](std::string const& body) { bodies.push_back(body); },
            [&](std::vector<ElementPatch> const& sent) { patches.push_back(sent); },
            [&](std::string const&) { ++heads; },
            nullptr,
        });
    auto const served = session.serve("<head><!--zo:head--></head><body><!--zo:body--></body>");
    require(served.ok(), "the page is served");
    auto const shape = markup_characters(dom.body_html());
    std::string last_body = dom.body_html();

    std::string_view input(reinterpret_cast<char const*>(data), size);
    while (!input.empty()) {
        auto const end = input.find('\n');
        auto line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view {} : input.substr(end + 1);
        // The pipe host's framing: line ends go, empty lines are no message.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.empty())
            continue;

        auto const message = zelo_orbyx::host::parse_page_message(line);
        require(!message.ok() || line.find('\0') == std::string_view::npos, "a line with a NUL byte is no message");

        size_t const before = bodies.size();
        size_t const patches_before = patches.size();
        session.receive(line);
        executor.run_until_idle();
        auto const body = dom.body_html();
        require(markup_characters(body) == shape, "event values never become markup");
        // A page that asks for the whole body again gets it, changed or not.
        bool const resync = message.ok() && std::holds_alternative<zelo_orbyx::host::PageResync>(*message);
        for (size_t i = before; i < bodies.size(); ++i) {
            require(resync || bodies[i] != last_body, "only a changed body is sent");
            last_body = bodies[i];
        }
        for (size_t i = patches_before; i < patches.size(); ++i) {
            require(!patches[i].empty(), "an empty list of patches is never sent");
            for (auto const& patch : patches[i]) {
                require(body.find(patch.html) != std::string::npos, "a patch is a piece of the page as it is now");
                if (!patch.sets_attributes())
                    continue;
                require(body.find("<" + patch.tag) != std::string::npos, "a patch of attributes names an element of the page");
                for (auto const& [name, value] : patch.attributes) {
                    auto const written = value.empty() ? " " + name : " " + name + "=\"" + escape_html(value) + "\"";
                    require(body.find(written) != std::string::npos, "a patch's attribute is the page's as it is now");
                }
            }
            last_body = body;
        }
        require(heads == 0, "head links that never change are never sent");
    }
    return 0;
}
