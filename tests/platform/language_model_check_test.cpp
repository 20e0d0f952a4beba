#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/pocketsphinx/language_model_check.h"

namespace qz::platform {
namespace {
namespace fs = std::filesystem;

// Debian's en-US phone language model: a small trigram model in the binary trie format.
const fs::path phoneModel = "/usr/share/pocketsphinx/model/en-us/en-us-phone.lm.bin";

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class LanguageModelCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() / ("qz-lm-check-" + std::to_string(::getpid()));
    fs::create_directories(directory_);
    whole_ = contents(phoneModel);
    ASSERT_GT(whole_.size(), 800000u);
  }
  void TearDown() override { fs::remove_all(directory_); }

  fs::path write(const std::string& bytes) {
    const fs::path path = directory_ / "lm.bin";
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path directory_;
  std::string whole_;
};

TEST_F(LanguageModelCheckTest, AWholeModelAndOtherFormatsPass) {
  EXPECT_TRUE(binaryLanguageModelIsWhole(phoneModel));
  EXPECT_TRUE(binaryLanguageModelIsWhole(write(whole_ + "more")));
  EXPECT_TRUE(binaryLanguageModelIsWhole(write("\\data\\\nngram 1=1\n")));  // ARPA text
  EXPECT_TRUE(binaryLanguageModelIsWhole(directory_ / "missing"));          // the library says so
}

TEST_F(LanguageModelCheckTest, AModelCutAnywhereIsRefused) {
  // The header (19 + 1 + 12 bytes), the quantisation tables (4 + 786432), the 44 unigrams
  // (528), the bigram and trigram tables, the word list at the end.
  const std::size_t cuts[] = {
      20, 25, 40, 400000, 786500, 787000, 800000, whole_.size() - 200, whole_.size() - 1};
  for (const std::size_t cut : cuts)
    EXPECT_FALSE(binaryLanguageModelIsWhole(write(whole_.substr(0, cut)))) << cut;
}

TEST_F(LanguageModelCheckTest, AnImpossibleOrderOrAWordListTooShortIsRefused) {
  for (const char order : {'\0', '\x06', '\xff'}) {
    std::string bytes = whole_;
    bytes[19] = order;
    EXPECT_FALSE(binaryLanguageModelIsWhole(write(bytes))) << int(order);
  }
  std::string fewerWords = whole_;
  std::replace(fewerWords.end() - 100, fewerWords.end(), '\0', 'x');
  EXPECT_FALSE(binaryLanguageModelIsWhole(write(fewerWords)));
}

TEST_F(LanguageModelCheckTest, NoFileButARegularOneIsRead) {
  const fs::path fifo = directory_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(binaryLanguageModelIsWhole(fifo));  // refused without waiting for a writer
  EXPECT_FALSE(binaryLanguageModelIsWhole(directory_));
}

}  // namespace
}  // namespace qz::platform
