#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sphinxbase/err.h>

#include "platform/audio_files/wav_file.h"
#include "platform/pocketsphinx/analyzer.h"
#include "platform/pocketsphinx/decoding.h"

namespace qz::platform {
namespace {

const ModelPaths model{"/usr/share/pocketsphinx/model/en-us/en-us",
                       "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin",
                       "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"};

std::vector<std::int16_t> recording(const std::string& id) {
  const auto file = openWavFile(
      "/usr/share/pocketsphinx/test/data/librivox/"
      "sense_and_sensibility_01_austen_64kb-" +
      id + ".wav");
  std::vector<std::int16_t> samples, block(4096);
  while (const std::size_t count = file->read(pocketSphinxFormat, block))
    samples.insert(samples.end(), block.begin(),
                   block.begin() + static_cast<std::ptrdiff_t>(count));
  return samples;
}

// Decodes `samples` to the end; the finals delivered meanwhile go to `finals`.
void decode(Decoding& decoding, const std::vector<std::int16_t>& samples) {
  for (std::size_t at = 0; at < samples.size(); at += 2048)
    decoding.feed(samples.data() + at, std::min<std::size_t>(2048, samples.size() - at));
  decoding.endUtterance();
}

TEST(DecodingTest, StartingOverDecodesNothingAndWhatFollowsDoesNotDependOnWhatCameBefore) {
  err_set_logfp(nullptr);  // PocketSphinx's messages are not the test's
  // Something else first: another recording, much louder, moves the mean far from the
  // recording's own.
  auto earlier = recording("0930");
  for (auto& s : earlier) s = static_cast<std::int16_t>(std::clamp(s * 8, -32768, 32767));
  const auto before = recording("0870");
  const auto part = recording("0880");
  std::vector<std::string> finals[2];
  Decoding used(model, false, [&](TranscriptionResult r) { finals[0].push_back(r.text); });
  Decoding fresh(model, false, [&](TranscriptionResult r) { finals[1].push_back(r.text); });

  decode(used, earlier);
  finals[0].clear();
  used.startOver(before);
  fresh.startOver(before);
  EXPECT_TRUE(finals[0].empty() && finals[1].empty()) << "starting over decodes nothing";
  decode(used, part);
  decode(fresh, part);
  ASSERT_FALSE(finals[1].empty());
  EXPECT_NE(finals[1].front().find("young man"), std::string::npos) << finals[1].front();
  EXPECT_EQ(finals[0], finals[1]);
}

}  // namespace
}  // namespace qz::platform
