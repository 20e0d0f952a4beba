#include "platform/posix/standard_error.h"

#include <fcntl.h>
#include <unistd.h>

namespace qz::platform {

void silenceStandardError() {
#if !defined(QZ_SANITIZED)
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDERR_FILENO);  // the copy is not close-on-exec; it need not be
  ::close(null);
#endif
}

}  // namespace qz::platform
