#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sphinxbase/err.h>

#include "platform/sphinxtrain/speaker_transform.h"
#include "recordings.h"

namespace qz::platform {
namespace {

using recordings::enUsModel;
using recordings::librivox;

// TMPDIR pointed at a directory of the test's own for as long as it lives, so that what an
// estimate leaves behind can be seen.
class PrivateTemporaryDirectory {
 public:
  PrivateTemporaryDirectory() {
    const char* outer = std::getenv("TMPDIR");
    if (outer != nullptr) saved_ = outer;
    path_ = std::filesystem::temp_directory_path() /
            ("qz-speech-transform-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~PrivateTemporaryDirectory() {
    if (saved_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", saved_.c_str(), 1);
    std::filesystem::remove_all(path_);
  }
  const std::filesystem::path& path() const { return path_; }
  bool empty() const { return std::filesystem::is_empty(path_); }

 private:
  std::filesystem::path path_;
  std::string saved_;
};

// The LibriVox recordings with the words they say, as the decoder's segmentation spells them.
struct Spoken {
  std::vector<std::vector<std::int16_t>> audio;
  std::vector<HeardUtterance> utterances;
};

Spoken libriVoxSpoken() {
  std::ifstream transcription("/usr/share/pocketsphinx/test/data/librivox/transcription");
  std::vector<std::string> words, ids;
  for (std::string line; std::getline(transcription, line);) {
    const auto open = line.rfind(" (");
    const auto dash = line.rfind('-');
    if (open == std::string::npos || dash == std::string::npos || dash < open) continue;
    words.push_back(line.substr(0, open));
    ids.push_back(line.substr(dash + 1, line.size() - dash - 2));
  }
  Spoken spoken;
  spoken.audio.reserve(ids.size());  // the utterances point into it
  for (std::size_t i = 0; i < ids.size(); ++i) {
    spoken.audio.push_back(librivox(ids[i]));
    spoken.utterances.push_back({spoken.audio.back(), words[i]});
  }
  EXPECT_EQ(spoken.utterances.size(), 5u);
  return spoken;
}

TEST(SpeakerTransformsTest, SpeechWithItsWordsGivesATransformThatMakesItLikelier) {
  err_set_logfp(nullptr);
  PrivateTemporaryDirectory tmp;
  Log log;
  const SpeakerTransforms transforms(debianSphinxTrainTools, debianModelDefinitionConverter, log);
  ASSERT_TRUE(transforms.available()) << "sphinxtrain is not installed";
  const Spoken spoken = libriVoxSpoken();
  const std::atomic<bool> stop{false};
  const auto estimate =
      transforms.estimate(enUsModel, enUsModel.dictionary, spoken.utterances, stop);
  EXPECT_TRUE(estimate.transform);
  EXPECT_GT(estimate.likelihoodAfter, estimate.likelihoodBefore);
  EXPECT_TRUE(tmp.empty()) << "left behind in " << tmp.path();
}

TEST(SpeakerTransformsTest, SpeechReadInPartsGivesWhatItGivesReadWhole) {
  err_set_logfp(nullptr);
  PrivateTemporaryDirectory tmp;
  Log log;
  const Spoken spoken = libriVoxSpoken();
  const std::atomic<bool> stop{false};
  const auto estimateIn = [&](std::size_t parts) {
    const SpeakerTransforms transforms(debianSphinxTrainTools, debianModelDefinitionConverter, log,
                                       std::chrono::minutes(5), parts);
    return transforms.estimate(enUsModel, enUsModel.dictionary, spoken.utterances, stop);
  };
  const auto whole = estimateIn(1);
  ASSERT_TRUE(whole.transform);
  // Nine parts of five utterances: one utterance to a part.
  for (const std::size_t parts : {2, 9}) {
    const auto inParts = estimateIn(parts);
    ASSERT_TRUE(inParts.transform) << parts;
    // bw prints six digits: the mean of what the parts print, against what one prints.
    EXPECT_NEAR(inParts.likelihoodBefore, whole.likelihoodBefore, 1e-3) << parts;
    EXPECT_NEAR(inParts.likelihoodAfter, whole.likelihoodAfter, 1e-2) << parts;
  }
  EXPECT_TRUE(tmp.empty()) << "left behind in " << tmp.path();
}

// The cards recordings of pocketsphinx-testdata: another speaker, with the words said.
Spoken cardsSpoken() {
  std::ifstream transcription("/usr/share/pocketsphinx/test/data/cards/cards.transcription");
  Spoken spoken;
  spoken.audio.reserve(5);  // the utterances point into it
  for (std::string line; std::getline(transcription, line) && spoken.audio.size() < 5;) {
    const auto open = line.rfind(" (");
    if (open == std::string::npos) continue;
    spoken.audio.push_back(recordings::wavSamples("/usr/share/pocketsphinx/test/data/cards/" +
                                                  line.substr(open + 2, line.size() - open - 3) +
                                                  ".wav"));
    spoken.utterances.push_back({spoken.audio.back(), line.substr(0, open)});
  }
  EXPECT_EQ(spoken.utterances.size(), 5u);
  return spoken;
}

TEST(SpeakerTransformsTest, ATransformThatMakesAnotherVoiceLessLikelyIsRefused) {
  err_set_logfp(nullptr);
  PrivateTemporaryDirectory tmp;
  Log log;
  const SpeakerTransforms transforms(debianSphinxTrainTools, debianModelDefinitionConverter, log);
  const Spoken libriVox = libriVoxSpoken();
  const Spoken cards = cardsSpoken();
  const std::atomic<bool> stop{false};
  // Checked on the speaker's own latest speech, and on another's.
  const auto own = transforms.estimate(enUsModel, enUsModel.dictionary, libriVox.utterances, stop,
                                       {libriVox.utterances.back()});
  EXPECT_TRUE(own.transform);
  const auto other = transforms.estimate(enUsModel, enUsModel.dictionary, libriVox.utterances, stop,
                                         cards.utterances);
  EXPECT_FALSE(other.transform);
  EXPECT_LE(other.likelihoodAfter, other.likelihoodBefore);
  EXPECT_TRUE(tmp.empty()) << "left behind in " << tmp.path();
}

// A tool that stands in for sphinxtrain's, doing `body` (a shell script's).
void writeTool(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(SpeakerTransformsTest, ToolsThatFailGiveNoTransformAndLeaveNothingBehind) {
  err_set_logfp(nullptr);
  PrivateTemporaryDirectory tmp;
  const auto tools = tmp.path() / "tools";
  const Spoken spoken = libriVoxSpoken();
  const struct {
    const char* name;
    const char* bw;  // the stand-in's script; mllr_solve is the real one
    bool stopped;
  } cases[] = {
      {"bw fails", "exit 1", false},
      {"bw is killed", "kill -9 $$", false},
      // Were it not killed, the test would wait for it.
      {"bw hangs past its deadline", "exec sleep 3600", false},
      {"the run stops while bw works", "exec sleep 3600", true},
      {"bw writes no statistics", "exit 0", false},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(tools);
    writeTool(tools / "bw", c.bw);
    std::filesystem::create_symlink(debianSphinxTrainTools / "mllr_solve", tools / "mllr_solve");
    Log log;
    const SpeakerTransforms transforms(tools, debianModelDefinitionConverter, log,
                                       std::chrono::seconds(2));
    const std::atomic<bool> stop{c.stopped};
    EXPECT_FALSE(
        transforms.estimate(enUsModel, enUsModel.dictionary, spoken.utterances, stop).transform)
        << c.name;
    std::filesystem::remove_all(tools);
    EXPECT_TRUE(tmp.empty()) << c.name << ": left behind in " << tmp.path();
  }
}

TEST(SpeakerTransformsTest, MissingToolsOrNoPlaceToWorkGiveNoTransform) {
  err_set_logfp(nullptr);
  PrivateTemporaryDirectory tmp;
  const Spoken spoken = libriVoxSpoken();
  const std::atomic<bool> stop{false};
  Log log;
  const SpeakerTransforms missing(tmp.path() / "nowhere", debianModelDefinitionConverter, log);
  EXPECT_FALSE(missing.available());
  EXPECT_FALSE(
      missing.estimate(enUsModel, enUsModel.dictionary, spoken.utterances, stop).transform);

  const SpeakerTransforms transforms(debianSphinxTrainTools, debianModelDefinitionConverter, log);
  const auto unwritable = tmp.path() / "unwritable";
  std::filesystem::create_directory(unwritable);
  std::filesystem::permissions(
      unwritable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  setenv("TMPDIR", unwritable.c_str(), 1);
  // Root writes anywhere: then the check is only that a transform comes and nothing is left.
  const bool root = ::geteuid() == 0;
  const auto estimate =
      transforms.estimate(enUsModel, enUsModel.dictionary, spoken.utterances, stop);
  EXPECT_EQ(bool(estimate.transform), root);
  EXPECT_TRUE(std::filesystem::is_empty(unwritable));
  std::filesystem::permissions(unwritable, std::filesystem::perms::owner_all);

  // sphinxtrain's tools read a path with a comma as a list.
  const auto comma = tmp.path() / "a,b";
  std::filesystem::create_directory(comma);
  setenv("TMPDIR", comma.c_str(), 1);
  EXPECT_FALSE(
      transforms.estimate(enUsModel, enUsModel.dictionary, spoken.utterances, stop).transform);
  EXPECT_TRUE(std::filesystem::is_empty(comma));
}

}  // namespace
}  // namespace qz::platform
