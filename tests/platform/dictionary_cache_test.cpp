#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/pocketsphinx/dictionary_cache.h"

namespace qz::platform {
namespace {
namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The fixtures' files are made by the test itself, an instant before they are cached.
constexpr std::chrono::nanoseconds settledAtOnce{0};

class DictionaryCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ =
        fs::temp_directory_path() / ("qz-dictionary-cache-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "model");
    model_ = {root_ / "model" / "am", root_ / "model" / "lm.bin", root_ / "model" / "d.dict"};
    write(model_.languageModel, "a language model");
    write(model_.dictionary,
          ";; a comment\n"
          "read R EH D\n"
          "read(2) R IY D\n"
          "reader R IY D ER\n"
          "x(1)y EH K S\n"
          "sea S IY\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The one entry in the cache directory.
  fs::path entry() const {
    for (const auto& file : fs::directory_iterator(root_ / "cache")) return file.path();
    return {};
  }

  fs::path root_;
  ModelPaths model_;
  const std::vector<std::string> vocabulary_{"<s>", "read", "sea", "x(1)y", "unheard"};
};

TEST_F(DictionaryCacheTest, KeepsTheLanguageModelsWordsWithEveryPronunciation) {
  const DictionaryCache cache(root_ / "cache", settledAtOnce);
  EXPECT_EQ(cache.dictionaryFor(model_), model_.dictionary);  // nothing cached yet
  cache.store(model_, vocabulary_);
  const fs::path cut = cache.dictionaryFor(model_);
  ASSERT_NE(cut, model_.dictionary);
  std::istringstream lines(contents(cut));
  std::string line, header, words;
  while (std::getline(lines, line)) (line.starts_with(";;") ? header : words) += line + '\n';
  EXPECT_EQ(words, "read R EH D\nread(2) R IY D\nx(1)y EH K S\nsea S IY\n");
  // The header, a comment to PocketSphinx, names the files the entry was made from.
  EXPECT_NE(header.find(";; from " + fs::canonical(model_.dictionary).string() + "\n"),
            std::string::npos);
  EXPECT_NE(header.find(";; from " + fs::canonical(model_.languageModel).string() + "\n"),
            std::string::npos);
}

TEST_F(DictionaryCacheTest, AnEntryThatIsNotSoundIsNotUsed) {
  const DictionaryCache cache(root_ / "cache", settledAtOnce);
  const struct Case {
    const char* name;
    std::function<void(const fs::path& entry)> harm;
  } cases[] = {
      {"a changed byte",
       [](const fs::path& e) {
         std::string text = contents(e);
         text[text.size() - 3] ^= 1;
         write(e, text);
       }},
      {"truncated", [](const fs::path& e) { fs::resize_file(e, fs::file_size(e) / 2); }},
      {"empty", [](const fs::path& e) { fs::resize_file(e, 0); }},
      {"no header",
       [](const fs::path& e) {
         const std::string text = contents(e);
         write(e, text.substr(text.find('\n') + 1));
       }},
      {"a directory",
       [](const fs::path& e) {
         fs::remove(e);
         fs::create_directory(e);
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_ / "cache");
    cache.store(model_, vocabulary_);
    c.harm(entry());
    EXPECT_EQ(cache.dictionaryFor(model_), model_.dictionary) << c.name;
  }
}

TEST_F(DictionaryCacheTest, AChangedModelIsNeverServedTheOldEntry) {
  const DictionaryCache cache(root_ / "cache", settledAtOnce);
  const struct Case {
    const char* name;
    std::function<void(ModelPaths&)> change;
  } cases[] = {
      {"dictionary rewritten",
       [](ModelPaths& m) { write(m.dictionary, contents(m.dictionary) + "zed Z EH D\n"); }},
      // A rewrite in place, a second later (written within one tick of the file clock, a
      // change keeps its times: such a model is not cached until it settles, see below).
      {"language model rewritten, same size",
       [](ModelPaths& m) {
         const auto time = fs::last_write_time(m.languageModel);
         write(m.languageModel, "A language model");
         fs::last_write_time(m.languageModel, time + std::chrono::seconds(1));
       }},
      {"dictionary replaced by a renamed file",
       [this](ModelPaths& m) {
         write(root_ / "model" / "new.dict", contents(m.dictionary));
         fs::rename(root_ / "model" / "new.dict", m.dictionary);
       }},
      {"another dictionary",
       [this](ModelPaths& m) {
         m.dictionary = root_ / "model" / "other.dict";
         write(m.dictionary, "sea S IY\n");
       }},
  };
  for (const auto& c : cases) {
    ModelPaths model = model_;
    cache.store(model, vocabulary_);
    ASSERT_NE(cache.dictionaryFor(model), model.dictionary);
    c.change(model);
    EXPECT_EQ(cache.dictionaryFor(model), model.dictionary) << c.name;
  }
}

TEST_F(DictionaryCacheTest,
       WritingAnEntryRemovesThoseOfModelsGoneNotUsedLatelyAndThoseUnusedForAMonth) {
  const DictionaryCache cache(root_ / "cache", settledAtOnce);
  const auto entryOf = [&](const ModelPaths& model) {
    cache.store(model, vocabulary_);
    return cache.dictionaryFor(model);
  };
  const auto aged = [](const fs::path& path, std::chrono::hours age) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  };
  // Four models, each with an entry.
  std::vector<ModelPaths> models;
  std::vector<fs::path> entries;
  for (const char* name : {"gone", "changed", "old", "used", "changed, used lately"}) {
    ModelPaths model = model_;
    model.dictionary = root_ / "model" / (std::string(name) + ".dict");
    write(model.dictionary, contents(model_.dictionary));
    models.push_back(model);
    entries.push_back(entryOf(model));
    ASSERT_NE(entries.back(), model.dictionary) << name;
  }
  fs::remove(models[0].dictionary);
  write(models[1].dictionary, contents(models[1].dictionary) + "zed Z EH D\n");
  write(models[4].dictionary, contents(models[4].dictionary) + "zed Z EH D\n");
  aged(entries[0], std::chrono::hours(2));
  aged(entries[1], std::chrono::hours(2));
  aged(entries[2], std::chrono::hours(24 * 31));
  aged(entries[3], std::chrono::hours(24 * 31));
  EXPECT_EQ(cache.dictionaryFor(models[3]), entries[3]);  // used: young again
  // What an older build wrote, and what a killed run left half written.
  write(root_ / "cache" / "dictionary-0123456789abcdef.dict", ";; qz-speech dictionary x\n");
  aged(root_ / "cache" / "dictionary-0123456789abcdef.dict", std::chrono::hours(2));
  write(root_ / "cache" / ".dictionary-AbCdEf", "half");
  aged(root_ / "cache" / ".dictionary-AbCdEf", std::chrono::hours(25));
  write(root_ / "cache" / "notes.txt", "not the cache's");

  const fs::path fresh = entryOf(model_);
  std::set<fs::path> left;
  for (const auto& file : fs::directory_iterator(root_ / "cache")) left.insert(file.path());
  // A run may have checked the entry used lately and not opened it yet.
  EXPECT_EQ(left,
            (std::set<fs::path>{fresh, entries[3], entries[4], root_ / "cache" / "notes.txt"}));
}

TEST_F(DictionaryCacheTest, AModelThatHasJustChangedIsNotCachedYet) {
  const DictionaryCache cache(root_ / "cache", std::chrono::seconds(60));
  cache.store(model_, vocabulary_);
  EXPECT_EQ(cache.dictionaryFor(model_), model_.dictionary);
}

TEST_F(DictionaryCacheTest, NoUsableDirectoryMeansNoCache) {
  write(root_ / "a-file", "");
  for (const fs::path& directory : {fs::path(), root_ / "a-file" / "cache"}) {
    const DictionaryCache cache(directory, settledAtOnce);
    cache.store(model_, vocabulary_);  // no throw
    EXPECT_EQ(cache.dictionaryFor(model_), model_.dictionary) << directory;
  }
  const DictionaryCache cache(root_ / "cache", settledAtOnce);
  ModelPaths missing = model_;
  missing.dictionary = root_ / "model" / "missing.dict";
  cache.store(missing, vocabulary_);
  EXPECT_FALSE(fs::exists(root_ / "cache"));
}

}  // namespace
}  // namespace qz::platform
