#pragma once

namespace qz::platform {

// Points standard error at /dev/null, so that no library can write there: a library that
// prints a message when memory runs out, or a loader's warning, must not reach a host that
// reads standard error. Called first thing in main. In builds with a sanitizer it leaves
// standard error alone, since the sanitizer reports its findings there. When /dev/null cannot
// be opened, standard error stays as it was.
void silenceStandardError();

}  // namespace qz::platform
