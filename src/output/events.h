#pragma once
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qz {

// One event: "type" and at most one more key; values are strings or doubles.
using EventValue = std::variant<std::string, double>;
using Event = std::vector<std::pair<std::string, EventValue>>;

// The catalogue: every event that the process writes is made by one of these.
namespace events {
Event assetDownloading();
Event assetReady();
Event ready(const std::string& locale);
Event partial(const std::string& text);
Event final(const std::string& text);
Event level(double value);
Event error(const std::string& code);
Event ended();
}  // namespace events

}  // namespace qz
