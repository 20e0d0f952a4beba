#pragma once
// Spelt-out English numbers written in digits.
#include <string>
#include <vector>

namespace qz::text {

// `words` (lower-case recogniser words) with every spelt-out number that the style writes in
// digits replaced by one token: cardinals ("twenty five" 25, "two thousand and six" 2006,
// "fifty thousand" 50,000, "twenty nine million" 29 million), years ("nineteen eighty four"
// 1984), decimals ("three point five" 3.5), percent ("ten percent" 10%), money ("five
// dollars" $5, "five dollars and twenty cents" $5.20, "twenty cents" 20 cents), ordinals
// ("twenty first" 21st), dates with a year ("march fifteenth twenty twenty five" march 15,
// 2025), times ("ten thirty p.m." or "... pm" 10:30 p.m.) and digit sequences
// ("one two three four" 1234, "oh" among digits is 0). A number below ten on its own stays a
// word ("one of them", "the first"), unless it counts a unit ("3 days"), follows a keypad or
// list word ("press 1") or is an ordinal after a month ("may 5th"). Every other word is kept
// as it is. Pure; thread-safe.
std::vector<std::string> writeNumbers(const std::vector<std::string>& words);

}  // namespace qz::text
