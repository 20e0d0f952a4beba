/*
 * Builds each event as an ordered list of pairs with "type" first, the order in which
 * Output::serialize() adds them to the JSON line.
 */
#include "output/events.h"

namespace qz::events {

Event assetDownloading() { return {{"type", "asset"}, {"state", "downloading"}}; }
Event assetReady() { return {{"type", "asset"}, {"state", "ready"}}; }
Event ready(const std::string& locale) { return {{"type", "ready"}, {"locale", locale}}; }
Event partial(const std::string& text) { return {{"type", "partial"}, {"text", text}}; }
Event final(const std::string& text) { return {{"type", "final"}, {"text", text}}; }
// A NaN or infinite `value` is accepted here, but serialize() then yields nothing and the event is
// dropped.
Event level(double value) { return {{"type", "level"}, {"value", value}}; }
Event error(const std::string& code) { return {{"type", "error"}, {"code", code}}; }
Event ended() { return {{"type", "ended"}}; }

}  // namespace qz::events
