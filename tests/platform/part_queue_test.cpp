#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pocketsphinx/part_queue.h"

namespace qz::platform {
namespace {

// What a decoder does with a part: an interim result, a final one, or the part's end.
struct Step {
  std::size_t part;
  char kind;  // 'p' interim, 'f' final, 'd' decoded
  std::string text = {};
};

// The parts 0..count-1, pushed and taken as decoders would take them.
struct Decoded {
  std::vector<std::string> delivered;
  PartQueue queue{
      [this](TranscriptionResult r) { delivered.push_back((r.isFinal ? "f:" : "p:") + r.text); },
      8};

  explicit Decoded(std::size_t count) {
    for (std::size_t n = 0; n < count; ++n) queue.push(Part{});
    for (std::size_t n = 0; n < count; ++n) EXPECT_EQ(queue.take()->index, n);
  }
  void run(const std::vector<Step>& steps) {
    for (const auto& step : steps) {
      if (step.kind == 'd') {
        queue.finish(step.part);
      } else {
        queue.deliver(step.part, {step.text, step.kind == 'f'});
      }
    }
  }
};

TEST(PartQueueTest, ResultsComeInTheOrderOfTheAudioHoweverThePartsFinish) {
  struct Case {
    const char* name;
    std::size_t parts;
    std::vector<Step> steps;
    std::vector<std::string> delivered;
  };
  const Case cases[] = {
      {"in order",
       2,
       {{0, 'p', "a"}, {0, 'f', "A"}, {0, 'd'}, {1, 'p', "b"}, {1, 'f', "B"}, {1, 'd'}},
       {"p:a", "f:A", "p:b", "f:B"}},
      {"the later part finishes first: its final waits, its partial is dropped",
       2,
       {{1, 'p', "b"}, {1, 'f', "B"}, {1, 'd'}, {0, 'p', "a"}, {0, 'f', "A"}, {0, 'd'}},
       {"p:a", "f:A", "f:B"}},
      {"a held part goes on live once the earlier one is done",
       2,
       {{1, 'f', "B"}, {0, 'f', "A"}, {0, 'd'}, {1, 'p', "c"}, {1, 'f', "C"}, {1, 'd'}},
       {"f:A", "f:B", "p:c", "f:C"}},
      {"a part with no speech holds nothing up",
       3,
       {{2, 'f', "C"}, {0, 'd'}, {1, 'd'}, {2, 'd'}},
       {"f:C"}},
      {"three parts, last to first",
       3,
       {{2, 'f', "C"}, {2, 'd'}, {1, 'f', "B"}, {1, 'd'}, {0, 'f', "A"}, {0, 'd'}},
       {"f:A", "f:B", "f:C"}},
      {"the last part done before the middle one",
       3,
       {{0, 'f', "A"}, {0, 'd'}, {2, 'f', "C"}, {2, 'd'}, {1, 'f', "B"}, {1, 'd'}},
       {"f:A", "f:B", "f:C"}},
      {"several finals of one held part keep their order",
       2,
       {{1, 'f', "B1"}, {1, 'f', "B2"}, {1, 'd'}, {0, 'f', "A"}, {0, 'd'}},
       {"f:A", "f:B1", "f:B2"}},
  };
  for (const auto& c : cases) {
    Decoded decoded(c.parts);
    decoded.run(c.steps);
    EXPECT_EQ(decoded.delivered, c.delivered) << c.name;
  }
}

TEST(PartQueueTest, AFailureStopsTheReaderAndEveryDecoderAndKeepsTheFirstReason) {
  Decoded decoded(1);
  decoded.queue.push(Part{});  // waiting
  decoded.queue.fail(std::make_exception_ptr(std::runtime_error("first")));
  decoded.queue.fail(std::make_exception_ptr(std::runtime_error("second")));
  EXPECT_FALSE(decoded.queue.take());
  EXPECT_FALSE(decoded.queue.waitForRoom());
  try {
    std::rethrow_exception(decoded.queue.failure());
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "first");
  }
}

TEST(PartQueueTest, AStopDropsThePartsNotBegunAndFinishesThoseUnderWay) {
  Decoded decoded(2);          // parts 0 and 1 under way
  decoded.queue.push(Part{});  // part 2 waiting
  decoded.queue.stop();
  EXPECT_FALSE(decoded.queue.take());
  EXPECT_FALSE(decoded.queue.waitForRoom());
  decoded.queue.push(Part{});  // read just before the stop: dropped too
  EXPECT_FALSE(decoded.queue.take());
  decoded.run({{1, 'f', "B"}, {1, 'd'}, {0, 'f', "A"}, {0, 'd'}});
  EXPECT_EQ(decoded.delivered, (std::vector<std::string>{"f:A", "f:B"}));
}

}  // namespace
}  // namespace qz::platform
