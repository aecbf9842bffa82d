#pragma once

// Text forms shared by the unit enumerations of this library. Each enumeration specialises these
// templates in its own header:
//   from_string<E>(text)        the variant whose display text is exactly `text`
//   from_variant_name<E>(text)  the variant whose name is exactly `text` (the JSON form)
//   iter<E>()                   every variant, in index order

#include <optional>
#include <span>
#include <string_view>

namespace common_zox {

template<typename E>
std::optional<E> from_string(std::string_view text) = delete;

template<typename E>
std::optional<E> from_variant_name(std::string_view text) = delete;

template<typename E>
std::span<E const> iter() = delete;

}
