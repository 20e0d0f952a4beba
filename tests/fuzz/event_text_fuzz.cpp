// Recogniser text on its way to the writer: the repaired text is valid UTF-8, repairing it
// again changes nothing, and a final event carrying it is always written and reads back.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "output/events.h"
#include "output/output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string text = qz::validUtf8(raw);
  if (qz::validUtf8(text) != text) __builtin_trap();
  const auto line = qz::Output::serialize(qz::events::final(text));
  if (!line || line->find('\n') != std::string::npos) __builtin_trap();
  const auto parsed = nlohmann::json::parse(*line);
  if (parsed.at("type") != "final" || parsed.at("text") != text) __builtin_trap();
  return 0;
}
