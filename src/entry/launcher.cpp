// The qz-speech command: blocks the interrupt signals, then becomes the program itself.
//
// The program links about ninety shared libraries, which the dynamic loader takes some ten
// milliseconds to map before the program's first statement can block a signal; a host that
// stops a run that soon would kill it without its last line. This command links only the C
// library and blocks them within its first instructions; a blocked signal stays pending across
// execv, and the program takes it as soon as its watcher runs. Same process, same arguments.
#include <climits>
#include <csignal>
#include <cstring>

#include <unistd.h>

#ifndef QZ_PROGRAM_PATH
#error "QZ_PROGRAM_PATH: the program's path relative to this command's directory"
#endif

namespace {

// Writes a run's last two lines when the program cannot be started: nothing else can say so.
int fail() {
  static const char lines[] = "{\"type\":\"error\",\"code\":\"failed\"}\n{\"type\":\"ended\"}\n";
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, lines, sizeof lines - 1);
  return 1;
}

}  // namespace

int main(int, char** argv) {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  sigaddset(&interrupts, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &interrupts, nullptr) != 0) return fail();

  // The program lives at a fixed place beside this command's own file (links followed), never
  // one that the environment names.
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return fail();
  path[length] = '\0';
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return fail();
  const char* relative = QZ_PROGRAM_PATH;
  const std::size_t directory = static_cast<std::size_t>(slash - path) + 1;
  if (directory + std::strlen(relative) >= sizeof path) return fail();
  std::strcpy(slash + 1, relative);

  ::execv(path, argv);
  return fail();
}
