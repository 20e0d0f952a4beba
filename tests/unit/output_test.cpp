/*
 * Checks that Output writes an event as one line of compact JSON and drops what JSON cannot carry.
 * The table test calls serialize directly, and the others send events and read back the text that
 * arrived. An Output takes events from several threads until sendLast succeeds once; after that,
 * later events are discarded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "captured_output.h"
#include "output/output.h"

namespace qz {
namespace {

// `line` is without its line feed, and is empty where the event has to be dropped.
struct SerializeCase {
  const char* name;
  Event event;
  std::optional<std::string> line;
};

TEST(OutputTest, SerializesEachEventAsOneCompactLineOrDropsIt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // The lines are compared as exact text, so the order of keys and the form of numbers count: a
  // level of zero is 0.0, not 0. JSON has no NaN or infinity and its text has to be valid UTF-8,
  // so such events give no line at all.
  const SerializeCase cases[] = {
      {"type alone", events::ended(), R"({"type":"ended"})"},
      {"two keys", events::assetDownloading(), R"({"type":"asset","state":"downloading"})"},
      {"empty text", events::final(""), R"({"type":"final","text":""})"},
      {"escapes", events::partial("a\nb\"c\\d\te"), R"({"type":"partial","text":"a\nb\"c\\d\te"})"},
      {"control character", events::partial(std::string("\x01", 1)),
       R"({"type":"partial","text":"\u0001"})"},
      {"non-ASCII stays UTF-8", events::final("caf\xC3\xA9 \xE2\x82\xAC"),
       "{\"type\":\"final\",\"text\":\"caf\xC3\xA9 \xE2\x82\xAC\"}"},
      {"level number", events::level(0.5), R"({"type":"level","value":0.5})"},
      {"level zero", events::level(0), R"({"type":"level","value":0.0})"},
      {"NaN dropped", events::level(nan), std::nullopt},
      {"infinity dropped", events::level(infinity), std::nullopt},
      {"invalid UTF-8 dropped", events::final("bad \xC3("), std::nullopt},
      {"lone continuation byte dropped", events::partial("\x80"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Output::serialize(c.event), c.line) << c.name;
}

TEST(OutputTest, WritesLinesAndLeavesNoTraceOfDroppedEvents) {
  fakes::CapturedOutput captured;
  captured.output->send(events::ready("en_US"));
  captured.output->send(events::level(std::nan("")));
  captured.output->send(events::final("x\ny"));
  EXPECT_EQ(captured.text(),
            "{\"type\":\"ready\",\"locale\":\"en_US\"}\n{\"type\":\"final\",\"text\":\"x\\ny\"}\n");
}

TEST(OutputTest, TheLastEventIsTheLastLine) {
  fakes::CapturedOutput captured;
  captured.output->send(events::partial("a"));
  // True means that this call wrote the last line. The `send` after it is dropped silently, and a
  // second sendLast returns false and leaves the first error standing.
  EXPECT_TRUE(captured.output->sendLast(events::error("failed")));
  // A thread that had not yet written "ready" when a library ended the run.
  captured.output->send(events::ready("en_US"));
  EXPECT_FALSE(captured.output->sendLast(events::ended()));
  EXPECT_EQ(captured.lines(), (std::vector<std::string>{R"({"type":"partial","text":"a"})",
                                                        R"({"type":"error","code":"failed"})"}));
}

TEST(OutputTest, ConcurrentSendersWriteWholeLines) {
  fakes::CapturedOutput captured;
  const std::string longText(10000, 'a');  // longer than one atomic pipe write
  constexpr int perThread = 200;
  std::vector<std::jthread> senders;
  for (int t = 0; t < 4; ++t) {
    // `t` is copied because the loop changes it while the threads run.
    senders.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i)
        captured.output->send(events::partial(std::to_string(t) + longText));
    });
  }
  // Destroying a jthread joins it, so all 800 lines are written before they are read.
  senders.clear();
  const auto lines = captured.lines();
  ASSERT_EQ(lines.size(), 4u * perThread);
  for (const auto& line : lines) {
    const auto event = nlohmann::json::parse(line);
    // The first character is the sender's digit; the rest has to be one sender's text with nothing
    // of another mixed in.
    EXPECT_EQ(event["text"].get<std::string>().substr(1), longText);
  }
}

TEST(OutputTest, AFailedWriteIsDropped) {
  // -1 is never an open descriptor, so the write fails.
  Output output(-1);
  output.send(events::ended());  // nothing to see: it must simply return
  SUCCEED();
}

}  // namespace
}  // namespace qz
