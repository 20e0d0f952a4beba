#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "platform/model_store/catalog.h"
#include "platform/model_store/whisper_models.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

// A model whose files hold `bytes` bytes each; the checksums stand for the real ones.
WhisperEntry model(const std::string& name, std::vector<std::string> languages,
                   std::uint64_t bytes = 4) {
  WhisperEntry entry{name, std::move(languages), {}};
  for (const auto file : whisperFileNames)
    entry.files.push_back({std::string(file), "http://127.0.0.1/" + name + "/" + std::string(file),
                           bytes, std::string(64, 'a')});
  return entry;
}

const WhisperEntry english = model("openai/whisper-base.en", {"en"});
const WhisperEntry multilingual = model("openai/whisper-base", {"en", "de", "fr"});
const WhisperEntry german = model("someone/whisper-de", {"de"});
const WhisperEntry tiny = model("openai/whisper-tiny.en", {"en"});

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

struct WhisperLookupTest : ::testing::Test {
  fs::path root =
      fs::temp_directory_path() / ("qz-whisper-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  DataDirectories directories{root / "home", {root / "sys"}, {}};
  fs::path models = root / "home" / "qz-speech" / "models" / "whisper";

  WhisperLookupTest() { fs::create_directories(root); }
  ~WhisperLookupTest() override { fs::remove_all(root); }

  void catalogue(const std::vector<WhisperEntry>& entries) {
    write(root / "sys" / "qz-speech" / "catalog.json", catalogDocument(entries));
  }
  // Lays `entry` out in the store as the installer does.
  fs::path install(const WhisperEntry& entry) {
    const fs::path directory = models / repositoryDirectoryName(entry.name);
    for (const auto& f : entry.files) write(directory / f.name, std::string(f.size, 'x'));
    write(directory / modelManifestName, catalogDocument({entry}));
    return directory;
  }
  // "model NAME", "entry NAME", "refused" or "none".
  std::string lookUp(const LocaleParts& locale, const std::vector<std::string>& preferred = {},
                     const fs::path& folder = {}) const {
    const WhisperLookup found = findWhisper(ModelStore(directories, folder), locale, preferred);
    if (found.model) return "model " + found.model->name;
    if (found.entry) return "entry " + found.entry->name;
    return found.refusal.empty() ? "none" : "refused";
  }
};

TEST_F(WhisperLookupTest, TheCataloguesFirstEntryForALanguageIsItsDefault) {
  catalogue({english, multilingual, german});
  const std::tuple<LocaleParts, std::vector<std::string>, std::string> cases[] = {
      {{"en", "US"}, {}, "entry openai/whisper-base.en"},
      {{"en", "GB"}, {}, "entry openai/whisper-base.en"},  // any region of the language
      {{"de", "DE"}, {}, "entry openai/whisper-base"},
      {{"fr", ""}, {}, "entry openai/whisper-base"},
      {{"es", "ES"}, {}, "none"},
      {{"en", "US"}, {"openai/whisper-base"}, "entry openai/whisper-base"},
      {{"de", "AT"}, {"someone/whisper-de"}, "entry someone/whisper-de"},
      // The first preferred model that serves the language.
      {{"de", "AT"}, {"openai/whisper-base.en", "someone/whisper-de"}, "entry someone/whisper-de"},
      {{"en", "US"},
       {"openai/whisper-base.en", "openai/whisper-base"},
       "entry openai/whisper-base.en"},
      // A preferred model that does not serve the language, or is not listed, or is no
      // repository's name, leaves the default.
      {{"en", "US"}, {"someone/whisper-de"}, "entry openai/whisper-base.en"},
      {{"en", "US"}, {"openai/whisper-large"}, "entry openai/whisper-base.en"},
      {{"en", "US"}, {"../whisper-base"}, "entry openai/whisper-base.en"},
  };
  for (const auto& [locale, preferred, expected] : cases)
    EXPECT_EQ(lookUp(locale, preferred), expected)
        << localeIdentifier(locale) << " " << (preferred.empty() ? "" : preferred.front());
}

TEST_F(WhisperLookupTest, AnInstalledModelIsTheOneItsCatalogueEntryLists) {
  catalogue({english, multilingual});
  const fs::path directory = install(english);
  EXPECT_EQ(lookUp({"en", "US"}), "model openai/whisper-base.en");
  const auto found = findWhisper(ModelStore(directories), {"en", "US"});
  ASSERT_TRUE(found.model);
  EXPECT_EQ(found.model->directory, directory);
  EXPECT_EQ(found.model->languages, english.languages);
  EXPECT_FALSE(found.model->usersFolder);

  // The same files from another URL are the same model.
  WhisperEntry moved = english;
  for (auto& f : moved.files) f.url = "https://mirror.invalid/" + f.name;
  catalogue({moved});
  EXPECT_EQ(lookUp({"en", "US"}), "model openai/whisper-base.en");

  // Another revision is not.
  WhisperEntry revised = english;
  revised.files[4].sha256 = std::string(64, 'b');
  catalogue({revised});
  EXPECT_EQ(lookUp({"en", "US"}), "entry openai/whisper-base.en");
}

TEST_F(WhisperLookupTest, AnInstalledModelThatIsNotWholeIsInstalledAgain) {
  catalogue({english});
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"a file cut short", [](const fs::path& d) { fs::resize_file(d / "model.safetensors", 3); }},
      {"a file gone", [](const fs::path& d) { fs::remove(d / "vocab.json"); }},
      {"a file made a link",
       [](const fs::path& d) {
         fs::rename(d / "config.json", d / "real.json");
         fs::create_symlink("real.json", d / "config.json");
       }},
      {"no manifest", [](const fs::path& d) { fs::remove(d / modelManifestName); }},
      {"a manifest that does not parse",
       [](const fs::path& d) { write(d / modelManifestName, "{\"models\": ["); }},
      {"a manifest of another model",
       [](const fs::path& d) { write(d / modelManifestName, catalogDocument({tiny})); }},
  };
  for (const auto& c : cases) {
    const fs::path directory = install(english);
    ASSERT_EQ(lookUp({"en", "US"}), "model openai/whisper-base.en");
    c.damage(directory);
    EXPECT_EQ(lookUp({"en", "US"}), "entry openai/whisper-base.en") << c.name;
    fs::remove_all(directory);
  }
}

TEST_F(WhisperLookupTest, OtherInstalledModelsServeOnlyWhatTheCatalogueDoesNot) {
  catalogue({english});
  install(tiny);
  install(german);
  // The default is the catalogue's, whatever else is installed.
  EXPECT_EQ(lookUp({"en", "US"}), "entry openai/whisper-base.en");
  // A preferred model that is installed serves without a catalogue entry.
  EXPECT_EQ(lookUp({"en", "US"}, {"openai/whisper-tiny.en"}), "model openai/whisper-tiny.en");
  // A language that no catalogue entry serves takes an installed model.
  EXPECT_EQ(lookUp({"de", "CH"}), "model someone/whisper-de");
  EXPECT_EQ(lookUp({"fr", "FR"}), "none");
  // Directories of the installer's own (names that start with a dot) are no models.
  fs::rename(models / repositoryDirectoryName(german.name), models / ".install-x-Ab12Cd");
  EXPECT_EQ(lookUp({"de", "CH"}), "none");
}

// A folder laid out as a Hugging Face repository.
struct UsersFolderTest : WhisperLookupTest {
  fs::path folder = root / "mine";
  UsersFolderTest() {
    for (const auto f : whisperFileNames) write(folder / f, "{}");
    catalogue({english});
  }
};

TEST_F(UsersFolderTest, IsTheOnlyModelAndSpeaksWhatItsGenerationConfigSays) {
  const ModelStore store(directories, folder);
  const auto found = findWhisper(store, {"en", "US"});
  ASSERT_TRUE(found.model);
  EXPECT_EQ(found.model->directory, folder);
  EXPECT_EQ(found.model->name, folder.string());
  EXPECT_TRUE(found.model->usersFolder);
  EXPECT_EQ(found.model->languages, std::vector<std::string>{"en"});
  // Neither the catalogue nor a preferred model is asked.
  EXPECT_EQ(lookUp({"de", "DE"}, {"openai/whisper-base"}, folder), "none");

  write(folder / "generation_config.json",
        R"({"is_multilingual": true, "lang_to_id": {"<|en|>": 50259, "<|de|>": 50261,
            "<|zh|>": 50260, "<|haw|>": 50352}})");
  const auto many = findWhisper(store, {"de", "DE"});
  ASSERT_TRUE(many.model);
  EXPECT_EQ(many.model->languages, (std::vector<std::string>{"en", "zh", "de", "haw"}));
}

TEST_F(UsersFolderTest, AFolderThatFailsItsChecksIsRefusedWithTheReason) {
  const fs::path elsewhere = root / "blobs";
  write(elsewhere / "weights", "{}");
  fs::create_directories(elsewhere / "directory");
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string reason;  // empty: the folder is taken
  };
  // The folder's file `name` made a link to `target`.
  const auto linked = [this](const char* name, fs::path target) {
    return [this, name, target] {
      fs::remove(folder / name);
      fs::create_symlink(target, folder / name);
    };
  };
  const Case cases[] = {
      {"as it is", [] {}, ""},
      {"a file missing", [&] { fs::remove(folder / "vocab.json"); },
       (folder / "vocab.json").string() + " is missing"},
      {"a file empty", [&] { write(folder / "added_tokens.json", ""); }, "is empty"},
      {"a link to a file elsewhere, as in Hugging Face's cache",
       linked("model.safetensors", elsewhere / "weights"), ""},
      {"a link that leads nowhere", linked("model.safetensors", elsewhere / "gone"),
       "model.safetensors is a link that leads nowhere"},
      {"a link to a directory", linked("config.json", elsewhere / "directory"),
       "config.json is not a regular file"},
      {"a link to a device", linked("config.json", "/dev/zero"),
       "config.json is not a regular file"},
      {"a FIFO",
       [&] {
         fs::remove(folder / "vocab.json");
         ASSERT_EQ(::mkfifo((folder / "vocab.json").c_str(), 0600), 0);
       },
       "vocab.json is not a regular file"},
      {"a JSON file past its bound",
       [&] { fs::resize_file(folder / "vocab.json", maxWhisperTextBytes + 1); },
       "vocab.json holds 16777217 bytes, more than the 16777216 that a model's may"},
      {"weights past their bound",
       [&] { fs::resize_file(folder / "model.safetensors", maxWhisperWeightsBytes + 1); },
       "model.safetensors holds 8589934593 bytes"},
      {"generation config not JSON", [&] { write(folder / "generation_config.json", "{\"a"); },
       "generation_config.json is not a JSON object"},
      {"a language that is no code",
       [&] { write(folder / "generation_config.json", R"({"lang_to_id": {"<|EN|>": 1}})"); },
       "generation_config.json names a language as <|EN|>"},
      {"a language without its token id",
       [&] { write(folder / "generation_config.json", R"({"lang_to_id": {"<|en|>": "a"}})"); },
       "generation_config.json names a language as <|en|>"},
      {"no languages listed",
       [&] { write(folder / "generation_config.json", R"({"lang_to_id": {}})"); },
       "generation_config.json lists no languages"},
      {"not a folder", [&] { folder = elsewhere / "weights"; }, "weights is not a directory"},
      {"no such folder", [&] { folder = root / "nowhere"; }, "nowhere cannot be read"},
      {"a path too long to open", [&] { folder = root / std::string(PATH_MAX, 'x'); },
       "the model's path is too long"},
  };
  const fs::path original = folder;
  for (const auto& c : cases) {
    fs::remove_all(original);
    folder = original;
    for (const auto f : whisperFileNames) write(folder / f, "{}");
    c.change();
    const auto found = findWhisper(ModelStore(directories, folder), {"en", "US"});
    if (c.reason.empty()) {
      EXPECT_TRUE(found.model) << c.name << ": " << found.refusal;
    } else {
      EXPECT_FALSE(found.model) << c.name;
      EXPECT_FALSE(found.entry) << c.name;
      EXPECT_NE(found.refusal.find(c.reason), std::string::npos) << c.name << ": " << found.refusal;
    }
  }
}

}  // namespace
}  // namespace qz::platform
