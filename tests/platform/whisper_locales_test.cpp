#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "captured_output.h"
#include "fake_downloader.h"
#include "fake_platform.h"
#include "platform/model_store/catalog.h"
#include "platform/model_store/installer.h"
#include "platform/model_store/whisper_folder.h"
#include "platform/model_store/whisper_languages.h"
#include "platform/model_store/whisper_models.h"
#include "platform/whisper/whisper_speech_service.h"
#include "transcription/run.h"
#include "whisper/test_model.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

// Whisper's language tokens, as many of them as the cases need, in the order of their ids.
const std::vector<std::string> whisperCodes = {"en", "de", "es", "ru",  "fr", "it", "no",
                                               "nn", "he", "tl", "haw", "jw", "zh"};

// A model whose files hold 4 bytes each; the checksums stand for the real ones.
WhisperEntry model(const std::string& name, std::vector<std::string> languages) {
  WhisperEntry entry{name, std::move(languages), {}};
  for (const auto file : whisperFileNames)
    entry.files.push_back({std::string(file), "http://127.0.0.1/" + name + "/" + std::string(file),
                           4, std::string(64, 'a')});
  return entry;
}

const WhisperEntry english = model("openai/whisper-base.en", {"en"});
const WhisperEntry multilingual = model("openai/whisper-base", whisperCodes);

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WhisperLanguageTest, IsTheLocalesLanguageAsWhisperNamesIt) {
  const std::pair<LocaleParts, std::string> cases[] = {
      {{"fr", "FR"}, "fr"},   {{"fr", ""}, "fr"},   {{"es", "MX"}, "es"},  {{"ru", "RU"}, "ru"},
      {{"nb", "NO"}, "no"},   {{"no", "NO"}, "no"}, {{"nn", "NO"}, "nn"},  {{"jv", "ID"}, "jw"},
      {{"fil", "PH"}, "tl"},  {{"tl", "PH"}, "tl"}, {{"iw", "IL"}, "he"},  {{"he", "IL"}, "he"},
      {{"in", "ID"}, "id"},   {{"ji", ""}, "yi"},   {{"cmn", "TW"}, "zh"}, {{"zh", "CN"}, "zh"},
      {{"haw", "US"}, "haw"}, {{"xx", "YY"}, "xx"},
  };
  for (const auto& [locale, code] : cases)
    EXPECT_EQ(whisperLanguage(locale), code) << localeIdentifier(locale);
}

// A file run on the Whisper speech service, against a store laid out on disk, up to the model
// loading (the models' files are stand-ins, which the analyzer refuses).
struct WhisperLocalesTest : ::testing::Test {
  fs::path root =
      fs::temp_directory_path() / ("qz-locales-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  DataDirectories directories{root / "home", {root / "sys"}, {}};
  fs::path logPath = root / "qz.log";

  WhisperLocalesTest() {
    fs::create_directories(root);
    write(root / "sys" / "qz-speech" / "catalog.json", catalogDocument({english, multilingual}));
  }
  ~WhisperLocalesTest() override { fs::remove_all(root); }

  // Lays `entry` out in the store as the installer does.
  void install(const WhisperEntry& entry) {
    const fs::path directory =
        root / "home" / "qz-speech" / "models" / "whisper" / repositoryDirectoryName(entry.name);
    for (const auto& f : entry.files) write(directory / f.name, std::string(f.size, 'x'));
    write(directory / modelManifestName, catalogDocument({entry}));
  }

  struct Outcome {
    std::vector<nlohmann::json> events;
    std::string log;
  };
  // The events of a file run with the current locale `locale`, and its log.
  Outcome runFile(const std::string& locale, const fs::path& folder = {}) {
    fs::remove(logPath);
    Outcome outcome;
    {
      Log log(logPath.string());
      const ModelStore store(directories, folder);
      fakes::FakeDownloader downloader;  // serves nothing: an install fails
      const ModelInstaller installer(store, downloader, log);
      WhisperSpeechService speech(store, installer, log, WhisperServiceSettings{});
      fakes::FakeSystem system;
      system.locale = locale;
      fakes::FakeAudioServices audio;
      const Platform platform{system, speech, audio, log};
      fakes::CapturedOutput captured;
      try {
        run(captured.output, platform, {"qz-speech", "--file", "talk.wav"});
      } catch (...) {
        // The stand-in model does not load, or a model was not installed.
      }
      outcome.events = captured.events();
    }
    outcome.log = readAll(logPath);
    return outcome;
  }
};

TEST_F(WhisperLocalesTest, ALocaleTakesTheModelOfItsLanguageAndGivesTheDecoderThatLanguage) {
  install(english);
  install(multilingual);
  struct Case {
    std::string current;
    std::string ready;     // the locale in "ready"
    std::string model;     // the model that the analyzer loads
    std::string language;  // the language it is given
  };
  const Case cases[] = {
      {"fr_FR.UTF-8", "fr_FR", multilingual.name, "fr"},
      {"fr_CA", "fr_CA", multilingual.name, "fr"},
      {"fr", "fr", multilingual.name, "fr"},  // a language without a region
      // The region does not change the language.
      {"es_MX.UTF-8", "es_MX", multilingual.name, "es"},
      {"es_ES.UTF-8@euro", "es_ES", multilingual.name, "es"},
      {"ru_RU.UTF-8", "ru_RU", multilingual.name, "ru"},
      {"en_GB.UTF-8", "en_GB", english.name, "en"},
      // A locale's code where Whisper has its own; "ready" keeps the locale's.
      {"nb_NO.UTF-8", "nb_NO", multilingual.name, "no"},
      {"nn_NO.UTF-8", "nn_NO", multilingual.name, "nn"},
      {"jv_ID", "jv_ID", multilingual.name, "jw"},
      {"fil_PH.UTF-8", "fil_PH", multilingual.name, "tl"},
      {"haw_US", "haw_US", multilingual.name, "haw"},
      // A language that no model speaks, an unknown one, and none at all: en-US.
      {"ku_TR.UTF-8", "en_US", english.name, "en"},
      {"xx_YY", "en_US", english.name, "en"},
      {"C", "en_US", english.name, "en"},
      {"POSIX", "en_US", english.name, "en"},
      {"", "en_US", english.name, "en"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = runFile(c.current);
    ASSERT_FALSE(outcome.events.empty()) << c.current;
    EXPECT_EQ(outcome.events.front(), (nlohmann::json{{"type", "ready"}, {"locale", c.ready}}))
        << c.current;
    EXPECT_NE(outcome.log.find("Whisper model " + c.model + " at "), std::string::npos)
        << c.current << ": " << outcome.log;
    EXPECT_NE(outcome.log.find(" in the language " + c.language + ";"), std::string::npos)
        << c.current << ": " << outcome.log;
  }
}

TEST_F(WhisperLocalesTest, ALanguageThatNoInstalledModelSpeaksInstallsTheCataloguesModelForIt) {
  install(english);
  const std::pair<std::string, std::string> cases[] = {
      {"fr_BE.UTF-8", multilingual.name},
      {"de_DE.UTF-8", multilingual.name},
  };
  for (const auto& [current, installs] : cases) {
    const Outcome outcome = runFile(current);
    EXPECT_EQ(outcome.events,
              (std::vector<nlohmann::json>{{{"type", "asset"}, {"state", "downloading"}}}))
        << current;
    EXPECT_NE(outcome.log.find("installing the Whisper model " + installs + "\n"),
              std::string::npos)
        << current << ": " << outcome.log;
  }
}

TEST_F(WhisperLocalesTest, TheUsersFolderServesOnlyTheLanguagesOfItsModel) {
  const fs::path folder = root / "mine";
  for (const auto f : whisperFileNames) write(folder / f, "{}");
  // An English-only model: its generation config lists no languages.
  Outcome outcome = runFile("fr_FR.UTF-8", folder);
  ASSERT_FALSE(outcome.events.empty());
  EXPECT_EQ(outcome.events.front(), (nlohmann::json{{"type", "ready"}, {"locale", "en_US"}}));
  EXPECT_NE(outcome.log.find("Whisper model " + folder.string() + " at "), std::string::npos);
  EXPECT_NE(outcome.log.find(" in the language en;"), std::string::npos) << outcome.log;

  std::string tokens;
  for (std::size_t n = 0; n < whisperCodes.size(); ++n)
    tokens += (n == 0 ? "\"<|" : ", \"<|") + whisperCodes[n] + "|>\": " + std::to_string(50259 + n);
  write(folder / "generation_config.json", "{\"lang_to_id\": {" + tokens + "}}");
  outcome = runFile("fr_FR.UTF-8", folder);
  ASSERT_FALSE(outcome.events.empty());
  EXPECT_EQ(outcome.events.front(), (nlohmann::json{{"type", "ready"}, {"locale", "fr_FR"}}));
  EXPECT_NE(outcome.log.find(" in the language fr;"), std::string::npos) << outcome.log;
}

// The project's catalogue: English takes the English model, every other language that the
// multilingual models speak (by their own generation config) whisper-small.
TEST_F(WhisperLocalesTest, TheShippedCatalogueServesEachOfTheModelsLanguages) {
  write(root / "sys" / "qz-speech" / "catalog.json", readAll(QZ_SHIPPED_CATALOGUE));
  const std::vector<std::string> spoken = checkWhisperFolder(testing::whisperTestModel());
  ASSERT_EQ(spoken.size(), 99u);
  for (const auto& entry : readCatalogs(directories).whisper) {
    if (entry.name.ends_with(".en")) continue;
    EXPECT_EQ(entry.languages, spoken) << entry.name;
  }
  const ModelStore store(directories);
  for (const std::string& language : spoken) {
    const WhisperLookup found = findWhisper(store, {language, ""});
    ASSERT_TRUE(found.entry) << language;
    EXPECT_EQ(found.entry->name, language == "en" ? english.name : "openai/whisper-small")
        << language;
  }
}

}  // namespace
}  // namespace qz::platform
