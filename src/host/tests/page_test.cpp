// The host's page logic without a window: the page text, the asset lookup, the runtime's messages
// and the session between the Dom and a page.

#include <host/page.hpp>
#include <host/web_window.hpp>

#include <runtime/manual_executor.hpp>
#include <ui/dom.hpp>
#include <ui/hooks.hpp>
#include <ui/testing.hpp>

#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace zelo_orbyx::host;

namespace {

// A file that can't be opened yields an empty string, so a test that uses it fails on the missing
// content instead.
std::string read(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Builds a real folder tree for each test, with a file beside the asset folder and a link inside
// that points to it, because resolve_asset() resolves paths on disk.
class AssetFolder : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zo_host_XXXXXX").string();
        // mkdtemp() overwrites the X characters in place, so it needs a writable buffer, and the
        // pattern holds the real folder name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_assets = m_root / "assets";
        fs::create_directories(m_assets / "styling");
        std::ofstream(m_assets / "styling/main.css") << ".spinner{}";
        std::ofstream(m_assets / "runtime.js") << "";
        std::ofstream(m_root / "secret.txt") << "outside";
        // Its name passes every check on the text; only the comparison of the resolved file with
        // the resolved folder can refuse it.
        fs::create_symlink(m_root / "secret.txt", m_assets / "escape.txt");
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path m_root;
    fs::path m_assets;
};

}

TEST(FillPage, puts_head_and_body_in_place_of_their_markers)
{
    auto page = fill_page("<head><!--zo:head--></head><body><div><!--zo:body--></div></body>", "<link rel=\"icon\">", "<p>hi</p>");
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(*page, "<head><link rel=\"icon\"></head><body><div><p>hi</p></div></body>");
}

TEST(FillPage, body_text_that_looks_like_a_marker_is_not_replaced_again)
{
    // Replacing the markers one after the other would find the body marker inside the inserted
    // head and put "x" there.
    auto page = fill_page("<!--zo:head-->|<!--zo:body-->", "<!--zo:body-->", "x");
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, "<!--zo:body-->|x");
}

TEST(FillPage, template_without_a_marker_is_an_error)
{
    EXPECT_FALSE(fill_page("<body><!--zo:body--></body>", "", ""));
    EXPECT_FALSE(fill_page("<head><!--zo:head--></head>", "", ""));
    // Both markers are present here, but in the wrong order, which counts as an error too.
    EXPECT_FALSE(fill_page("<!--zo:body--><!--zo:head-->", "", ""));
}

TEST(FillPage, shipped_page_states_the_same_policy_the_host_sends)
{
    // Kept in a named string because the match below holds iterators into it.
    auto const page = read(fs::path(ZO_WEB_SOURCE_DIR) / "index.html");
    std::smatch match;
    // The capture runs to the next double quote. The policy itself contains only single quotes, so
    // the whole of it is captured.
    ASSERT_TRUE(std::regex_search(page, match, std::regex(R"(http-equiv="Content-Security-Policy" content="([^"]*)\")")));
    EXPECT_EQ(match[1].str(), content_security_policy);
    EXPECT_TRUE(fill_page(page, "", "")) << "index.html lost a marker";
    // No inline script: every script element loads a file.
    EXPECT_FALSE(std::regex_search(page, std::regex(R"(<script(?![^>]*\ssrc=)[^>]*>)")));
}

// The refused paths fail at different stages. "/assets" lacks the prefix's final slash, "/assets/"
// leaves an empty segment, "missing.css" can't be resolved, "styling" is a folder, and
// "escape.txt" resolves to a file outside.
TEST_F(AssetFolder, serves_plain_names_below_the_asset_folder_and_refuses_the_rest)
{
    struct {
        std::string_view path;
        bool served;
    } const cases[] = {
        { "/assets/styling/main.css", true },
        { "/assets/runtime.js", true },
        { "/assets/missing.css", false },
        { "/assets/styling", false },
        { "/assets/../secret.txt", false },
        { "/assets/styling/../../secret.txt", false },
        { "/assets/%2e%2e/secret.txt", false },
        { "/assets//runtime.js", false },
        { "/assets/./runtime.js", false },
        { "/assets/styling\\..\\..\\secret.txt", false },
        { "/assets/escape.txt", false },
        { "/secret.txt", false },
        { "/assets", false },
        { "/assets/", false },
    };
    for (auto const& c : cases) {
        auto file = resolve_asset(m_assets, c.path);
        EXPECT_EQ(static_cast<bool>(file), c.served) << c.path;
        if (file && c.served) {
            // The folder is made canonical for the comparison because the returned path is, and
            // the system's temporary folder may itself lie behind a link.
            EXPECT_TRUE(file->string().starts_with(fs::canonical(m_assets).string())) << c.path;
        }
    }
}

TEST(MimeType, names_the_types_the_page_loads)
{
    EXPECT_EQ(mime_type("a/tailwind.css"), "text/css");
    EXPECT_EQ(mime_type("runtime.js"), "text/javascript");
    EXPECT_EQ(mime_type("favicon.ico"), "image/x-icon");
    EXPECT_EQ(mime_type("icons/tray_icon.png"), "image/png");
    // There is no dot in this name, hence no extension, and the fallback type applies.
    EXPECT_EQ(mime_type("zelo_ar_space-0123456789abcdef"), "application/octet-stream");
}

TEST(ParsePageMessage, reads_events_and_notices_and_rejects_malformed_ones)
{
    auto event = parse_page_message(R"({"type":"event","id":17,"kind":"input","value":"Coding \u00e9"})");
    ASSERT_TRUE(event) << event.error().message;
    auto const& e = std::get<PageEvent>(*event);
    EXPECT_EQ(e.handler_id, 17u);
    EXPECT_EQ(e.kind, "input");
    EXPECT_EQ(e.value, "Coding \xc3\xa9");

    ASSERT_TRUE(parse_page_message(R"({"type":"ready"})"));
    EXPECT_TRUE(std::holds_alternative<PageReady>(*parse_page_message(R"({"type":"ready"})")));
    EXPECT_TRUE(std::holds_alternative<PageResync>(*parse_page_message(R"({"type":"resync"})")));
    auto painted = parse_page_message(R"({"type":"painted","time":1765000000123.5})");
    ASSERT_TRUE(painted);
    EXPECT_DOUBLE_EQ(std::get<PagePainted>(*painted).time, 1765000000123.5);

    // Covers text that is no JSON object, a missing type, ids that are negative, quoted or
    // fractional, missing fields, and last a well-formed message of an unknown type.
    for (auto const* bad : {
             "",
             "not json",
             "[1,2]",
             R"({"id":1,"kind":"click","value":""})",
             R"({"type":"event","id":-1,"kind":"click","value":""})",
             R"({"type":"event","id":"1","kind":"click","value":""})",
             R"({"type":"event","id":1.5,"kind":"click","value":""})",
             R"({"type":"event","id":1,"value":""})",
             R"({"type":"event","id":1,"kind":"click"})",
             R"({"type":"painted"})",
             R"({"type":"navigate","to":"https://example.com"})",
         }) {
        EXPECT_FALSE(parse_page_message(bad)) << bad;
    }
}

// A patch of attributes carries no HTML: the page sets them on the element it names.
TEST(PatchesJson, writes_replacements_as_html_and_changes_of_attributes_as_name_value_pairs)
{
    // Fields that don't apply are left out of the JSON: the first patch gets no "tag", the second
    // no "html". An attribute with an empty value, such as "disabled", is still written as a pair.
    std::vector<zo::ui::ElementPatch> const patches {
        { .path = { 0, 2 }, .html = "<p>x</p>", .tag = {}, .attributes = {} },
        { .path = { 1 }, .html = {}, .tag = "button", .attributes = { { "class", "on" }, { "aria-checked", "true" }, { "disabled", "" } } },
    };
    EXPECT_EQ(patches_json(patches),
        R"([{"path":[0,2],"html":"<p>x</p>"},{"path":[1],"tag":"button","attributes":[["class","on"],["aria-checked","true"],["disabled",""]]}])");
}

TEST(LogicalPixels, divides_by_the_scale_factor_rounding_up)
{
    struct {
        int physical;
        int scale;
        int logical;
    } const cases[] = { { 800, 1, 800 }, { 800, 2, 400 }, { 600, 2, 300 }, { 601, 2, 301 }, { 800, 3, 267 }, { 800, 0, 800 } };
    for (auto const& c : cases)
        EXPECT_EQ(logical_pixels(c.physical, c.scale), c.logical) << c.physical << " at " << c.scale;
}

namespace {

using namespace zo::ui;

// Renders two top-level body elements, the button at path 0 and the input at path 1. The
// stylesheet link goes to the head and takes no place in the body's paths.
Element Counter(const NoProps&)
{
    auto count = use_signal(0);
    return fragment({
        head_link("stylesheet", "/assets/tailwind.css"),
        h("button", { on_click([count](const Event&) { count.set(count.peek() + 1); }) }, { text("Clicked " + std::to_string(count())) }),
        h("input", { attr("value", "x"), on_input([](const Event&) { }) }),
    });
}

// Records what the session sends, so that a test can tell patches, whole bodies and head links
// apart. The order of the members matters: the session comes last, so it is destroyed first, while
// the Dom whose callback it clears and the vectors its transport writes to still exist.
struct SessionFixture : ::testing::Test {
    zo::runtime::ManualExecutor executor;
    Dom dom { executor, component(Counter, {}) };
    std::vector<std::string> bodies;
    std::vector<std::vector<ElementPatch>> patches;
    std::vector<std::string> heads;
    int paints { 0 };
    PageSession session { dom,
        {
            [this](const std::string& body) { bodies.push_back(body); },
            [this](const std::vector<ElementPatch>& sent) { patches.push_back(sent); },
            [this](const std::string& head) { heads.push_back(head); },
            [this] { ++paints; },
        } };

    // Finds the id in the rendered HTML, as the page would, for instance 17 in data-zo-click="17".
    // It must be asked anew after each render, since the handlers then get new ids. Returns 0 when
    // there is no such attribute.
    uint64_t handler(std::string_view kind) const
    {
        auto const html = dom.body_html();
        std::smatch match;
        std::string const text(html);
        std::regex_search(text, match, std::regex("data-zo-" + std::string(kind) + "=\"([0-9]+)\""));
        return match.empty() ? 0 : std::stoull(match[1].str());
    }

    // Looks the id up at the moment of the call, so the message always fits the current rendering.
    std::string click() const { return R"({"type":"event","kind":"click","value":"","id":)" + std::to_string(handler("click")) + "}"; }
};

}

TEST_F(SessionFixture, served_page_holds_the_current_rendering)
{
    auto page = session.serve("<head><!--zo:head--></head><body><!--zo:body--></body>");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<link rel=\"stylesheet\" href=\"/assets/tailwind.css\">"), std::string::npos) << *page;
    EXPECT_NE(page->find("Clicked 0"), std::string::npos) << *page;
    // Serving returns the page to the caller and sends nothing through the transport.
    EXPECT_TRUE(bodies.empty());
    EXPECT_TRUE(heads.empty());
}

TEST_F(SessionFixture, click_from_the_page_sends_only_the_element_that_changed)
{
    ASSERT_TRUE(session.serve("<!--zo:head--><!--zo:body-->"));
    session.receive(R"({"type":"ready"})");
    EXPECT_TRUE(bodies.empty() && patches.empty()) << "nothing changed since the page was served";

    session.receive(click());
    // The event only changes the signal; the new rendering is made when the executor runs, and
    // nothing is sent before that.
    executor.run_until_idle();
    EXPECT_TRUE(bodies.empty());
    ASSERT_EQ(patches.size(), 1u);
    // Both handlers are new ones on every render, so the input changed too.
    auto const expected = std::vector<ElementPatch> {
        { .path = { 0 }, .html = "<button data-zo-click=\"" + std::to_string(handler("click")) + "\">Clicked 1</button>", .tag = {}, .attributes = {} },
        { .path = { 1 }, .html = "<input value=\"x\" data-zo-input=\"" + std::to_string(handler("input")) + "\">", .tag = {}, .attributes = {} },
    };
    EXPECT_EQ(patches.back(), expected);
    EXPECT_TRUE(heads.empty()) << "the head links did not change";

    // A page that could not apply it gets the whole body, and later changes are patches again.
    session.receive(R"({"type":"resync"})");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies.back(), dom.body_html());
    session.receive(click());
    executor.run_until_idle();
    // The second click adds one patch list and no body, which shows that the resync made the body
    // it sent the new baseline.
    EXPECT_EQ(patches.size(), 2u);
    EXPECT_EQ(bodies.size(), 1u);
}

// A change between serving the page and the runtime starting would otherwise never reach the page.
TEST_F(SessionFixture, change_before_the_page_is_ready_is_sent_once_it_is)
{
    ASSERT_TRUE(session.serve("<!--zo:head--><!--zo:body-->"));
    // Events are dispatched whether or not the page is ready; only the sending of changes waits
    // for it.
    session.receive(click());
    executor.run_until_idle();
    EXPECT_TRUE(bodies.empty()) << "the runtime is not listening yet";

    session.receive(R"({"type":"ready"})");
    ASSERT_EQ(patches.size(), 1u);
    // Path 0 is the button, so the first patch carries the new count.
    EXPECT_NE(patches.back().at(0).html.find("Clicked 1"), std::string::npos);

    // A reload serves the page anew and waits for the runtime again.
    auto page = session.serve("<!--zo:head--><!--zo:body-->");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("Clicked 1"), std::string::npos);
    session.receive(click());
    executor.run_until_idle();
    // The count stays at 1 because the second serve() cleared the ready flag and no new ready
    // message followed, though the click itself was handled.
    EXPECT_EQ(patches.size(), 1u);
}

TEST_F(SessionFixture, the_first_paint_is_told_once_though_a_reloaded_page_reports_its_own)
{
    ASSERT_TRUE(session.serve("<!--zo:head--><!--zo:body-->"));
    session.receive(R"({"type":"ready"})");
    EXPECT_EQ(paints, 0);
    session.receive(R"({"type":"painted","time":1765000000123.5})");
    EXPECT_EQ(paints, 1);
    // Serving again resets the ready flag but not the record of the first paint, so the later
    // report leaves the count at 1.
    ASSERT_TRUE(session.serve("<!--zo:head--><!--zo:body-->"));
    session.receive(R"({"type":"painted","time":1765000000999.5})");
    EXPECT_EQ(paints, 1);
}

TEST_F(SessionFixture, malformed_or_stale_messages_change_nothing)
{
    zo::log::ScopedCapture capture;
    ASSERT_TRUE(session.serve("<!--zo:head--><!--zo:body-->"));
    session.receive(R"({"type":"ready"})");
    session.receive("{oops");
    // Well formed, but no handler has this id, so the Dom refuses the event and the count stays at
    // 0.
    session.receive(R"({"type":"event","id":999999,"kind":"click","value":""})");
    executor.run_until_idle();
    EXPECT_TRUE(bodies.empty() && patches.empty());
    EXPECT_NE(dom.body_html().find("Clicked 0"), std::string::npos);
    // Only the broken JSON is worth a warning; the unknown handler id is logged at debug level.
    EXPECT_EQ(capture.messages(zo::log::Level::Warn).size(), 1u);
}
