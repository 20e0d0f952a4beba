#pragma once
#include <memory>
#include <string>
#include <vector>

#include "output/output.h"
#include "platform/platform.h"

namespace qz {

// The one transcription run of the process: resolves the locale, installs the model assets
// when the service asks for it, starts the results task and runs the mode that `arguments`
// (the whole argument vector, program path first) selects. Returns when the mode has
// finished; throws SpeechFailure or, in file mode, the platform's own errors.
void run(const std::shared_ptr<Output>& output, const platform::Platform& platform,
         const std::vector<std::string>& arguments);

// The path when `arguments` selects file transcription, else std::nullopt (live).
std::optional<std::string> selectedFile(const std::vector<std::string>& arguments);

}  // namespace qz
