#pragma once
// Written English read aloud again: the words that a written text can stand for, spelt out
// from the values of its numbers, so that reading back checks both the words and the values.
#include <string>
#include <string_view>
#include <vector>

namespace qz::text::testing {

// One way of saying a written token: a word per place, where a place may allow several
// words separated by '|' ("zero|oh").
using Reading = std::vector<std::string>;

// Every way of saying the number `value` as a cardinal ("two thousand and six", "a hundred").
std::vector<Reading> cardinalReadings(unsigned long long value);

// Every way of saying `token` (one word of written text, without the punctuation after it):
// itself in lower case for a word, the words of its value for a number ("1,500", "$9.99",
// "7:15", "1980s", "21st", "1-800-555-1212", "3.5", "10%").
std::vector<Reading> readings(std::string_view token);

// Whether `written` reads back as exactly `words`: case, sentence punctuation and the dots of
// abbreviations aside, each word as itself and each number as words that say its value.
bool readsBackAs(std::string_view written, const std::vector<std::string>& words);

}  // namespace qz::text::testing
