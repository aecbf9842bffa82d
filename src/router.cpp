#include "router.hpp"

#include <zo/hex.hpp>

namespace zelo_orbyx {

namespace {

constexpr std::string_view update_prefix = "/update/";

bool is_unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}


template<typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Clang before 17 deduces no template arguments for an aggregate without a guide.
template<typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}

std::string percent_encode(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte)) {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        }
    }
    return out;
}

std::optional<std::string> percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        int const high = zo::hex_value(text[i + 1]);
        int const low = zo::hex_value(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string Route::to_text() const
{
    return std::visit(Overloaded {
                          [](Splash const&) { return std::string("/"); },
                          [](UserInfo const&) { return std::string("/user"); },
                          [](Home const&) { return std::string("/home"); },
                          [](UpdatePage const& page) { return std::string(update_prefix) + percent_encode(page.app_update.to_text()); },
                      },
        page);
}

std::optional<Route> Route::parse(std::string_view text)
{
    if (text == "/")
        return splash();
    if (text == "/user")
        return user_info();
    if (text == "/home")
        return home();
    if (!text.starts_with(update_prefix))
        return std::nullopt;
    auto const segment = text.substr(update_prefix.size());
    if (segment.empty() || segment.find('/') != std::string_view::npos)
        return std::nullopt;
    auto const decoded = percent_decode(segment);
    if (!decoded)
        return std::nullopt;
    auto update = models::AppUpdate::parse(*decoded);
    if (!update)
        return std::nullopt;
    return update_page(std::move(update).value());
}

std::function<void(models::AppUpdate const&)> update_page_opener(AppRouter router)
{
    return [router](models::AppUpdate const& update) {
        auto const shown = router.current().route;
        bool const over_a_page = shown && !std::holds_alternative<Route::Splash>(shown->page) && !std::holds_alternative<Route::UpdatePage>(shown->page);
        if (over_a_page)
            router.push(Route::update_page(update));
        else
            router.replace(Route::update_page(update));
    };
}

}
