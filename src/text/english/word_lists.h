/*
 * Shared constant lists and the exact-match lookup that works on them.
 */
#pragma once
// Word lists that more than one writer consults.
#include <algorithm>
#include <array>
#include <string_view>

namespace qz::text {

inline constexpr auto monthNames =
    std::to_array<std::string_view>({"january", "february", "march", "april", "may", "june", "july",
                                     "august", "september", "october", "november", "december"});

// Linear and case-sensitive, so words must be lower case like the lists; N is deduced, so a list
// can grow freely.
template <std::size_t N>
constexpr bool among(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace qz::text
