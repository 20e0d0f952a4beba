// Written text keeps the words and the values heard: each final and interim result, as the
// English writer writes it, reads back as exactly the words it was given, and every number in
// it as words that say the number's value (so no number changes its value, and none takes a
// word that was not part of it). The words are drawn from the ones the writer acts on.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "spoken_readings.h"
#include "text/writer.h"
#include "text/written_forms.h"

namespace {

constexpr auto vocabulary = std::to_array<const char*>({
    "zero",      "oh",        "one",        "two",      "three",    "four",    "five",
    "six",       "seven",     "eight",      "nine",     "ten",      "eleven",  "twelve",
    "thirteen",  "fifteen",   "nineteen",   "twenty",   "thirty",   "forty",   "fifty",
    "ninety",    "hundred",   "thousand",   "million",  "billion",  "a",       "and",
    "point",     "first",     "second",     "third",    "fifth",    "twelfth", "fifteenth",
    "twentieth", "hundredth", "thousandth", "dollars",  "dollar",   "cents",   "cent",
    "percent",   "days",      "at",         "paid",     "costs",    "until",   "from",
    "the",       "in",        "eighties",   "nineties", "twenties", "a.m.",    "p.m.",
    "am",        "pm",        "o'clock",    "press",    "chapter",  "or",      "to",
    "march",     "january",   "may",        "mr",       "mrs",      "dr",      "st",
    "smith",     "john",      "new",        "york",     "united",   "states",  "i",
    "what",      "is",        "do",         "you",      "it",       "period",  "comma",
    "minus",     "half",      "dozen",      "of",       "between",
});

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

void check(const std::string& written, const std::vector<std::string>& words) {
  if (qz::text::testing::readsBackAs(written, words)) return;
  std::fprintf(stderr, "heard:   %s\nwritten: %s\n", joined(words).c_str(), written.c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto forms = std::make_shared<const qz::text::WrittenForms>(
      "Monday\nMarch\nJanuary\nSmith\nLondon\nJohn\njohn\n");
  auto writer = qz::text::writerFor({"en", "US"}, forms);
  std::vector<std::string> words;
  std::vector<qz::text::Pause> pauses;
  // A byte from 0xf0 ends a final, with the chance of a sentence end in its low bits; one
  // from 0xe0 is a pause after the words so far, with that chance in its low bits.
  for (std::size_t at = 0; at <= size && at < 256; ++at) {
    if (at == size || data[at] >= 0xf0) {
      const double chance = at == size ? 1.0 : (data[at] & 0x0f) / 15.0;
      check(writer->interim(joined(words)), words);
      check(writer->final(joined(words), chance, pauses), words);
      words.clear();
      pauses.clear();
    } else if (data[at] >= 0xe0) {
      pauses.push_back({words.size(), (data[at] & 0x0f) / 15.0});
    } else {
      words.emplace_back(vocabulary[data[at] % vocabulary.size()]);
    }
  }
  return 0;
}
