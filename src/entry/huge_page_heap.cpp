#include "entry/huge_page_heap.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace qz {
namespace {

constexpr const char* tunable = "glibc.malloc.hugetlb";

// True when the kernel gives huge pages only to memory that asks for them: with "always" the
// heap has them already, with "never" asking changes nothing.
bool hugePagesOnRequest() {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  return std::getline(mode, line) && line.find("[madvise]") != std::string::npos;
}

}  // namespace

void runOnHugePageHeap(char** argv) {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  // Already set, by this function before the new start or by whoever started the process.
  if (tunables != nullptr && std::strstr(tunables, tunable) != nullptr) return;
  if (!hugePagesOnRequest()) return;
  std::string value = std::string(tunable) + "=1";
  if (tunables != nullptr && *tunables != '\0') value = std::string(tunables) + ":" + value;
  // The program's own path, not /proc/self/exe: the process is named after the file that it
  // executes, and hosts look for it by its name.
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return;
  if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
  execv(program.c_str(), argv);
  // Still here: the program cannot be executed again (the file is gone). It runs as it is,
  // and the variable, which only glibc's start reads, changes nothing.
}

}  // namespace qz
