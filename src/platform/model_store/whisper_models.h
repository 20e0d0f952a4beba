#pragma once
// Which Whisper model serves a locale: the folder the user named, a model installed in the
// store, or a catalogue entry to install.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/locale.h"
#include "platform/model_store/model_store.h"
#include "platform/model_store/whisper_catalog.h"

namespace qz::platform {

// A Whisper model in place: a directory that holds each of whisperFileNames.
struct WhisperModelFolder {
  // The repository ("openai/whisper-base.en"); for the user's folder, its path as given.
  std::string name;
  std::vector<std::string> languages;  // Whisper's codes
  std::filesystem::path directory;
  bool usersFolder = false;  // QZ_SPEECH_MODEL's: never written to
};

// What findWhisper found. At most one of the three is set; none: no model serves the locale.
struct WhisperLookup {
  // The model to load.
  std::optional<WhisperModelFolder> model;
  // Else the entry to install first (ModelInstaller::request), which then serves as `model`.
  std::optional<WhisperEntry> entry;
  // Else, when the user named a folder that failed its checks: why, for the log. The run
  // fails: the locale counts as served (the user chose the model), the model does not load.
  std::string refusal;
};

// The Whisper model for `locale`'s language, as Whisper names it (whisperLanguage: its region
// does not matter). Reads the disk and the catalogues at each call; thread-safe.
// - The user's folder (store.whisperFolder()), when there is one, is the only model: it
//   serves the languages that checkWhisperFolder finds, and nothing is installed.
// - Otherwise the first model named in `preferred` (repository names) that serves the
//   language, else the first catalogue entry that serves it: the catalogue's order is the
//   order of preference, so the first entry for a language is its default. Whatever else is
//   installed does not change the choice, so one catalogue and setting give one model on every
//   machine. Only when no catalogue entry serves the language is an installed model used: the
//   first, in the order of their directories' names.
// - The chosen model is `model` when it is installed as its catalogue entry lists it (the same
//   files, sizes and SHA-256), else `entry`.
WhisperLookup findWhisper(const ModelStore& store, const LocaleParts& locale,
                          std::span<const std::string> preferred = {});

// The model installed as `listed` lists it (the same files, sizes and SHA-256; the URLs may
// differ), or std::nullopt.
std::optional<WhisperModelFolder> installedWhisper(const ModelStore& store,
                                                   const WhisperEntry& listed);

// The model installed in `directory` (store.whisperModelsDirectory() / repositoryDirectoryName),
// or std::nullopt when none is there whole: its manifest (modelManifestName, the catalogue
// document of its entry alone) names this directory's repository, and each file it lists is a
// regular file, not a link, of the size listed. The SHA-256 was checked when it was installed.
std::optional<WhisperEntry> readInstalledWhisper(const std::filesystem::path& directory);

}  // namespace qz::platform
