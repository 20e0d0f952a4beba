#pragma once

namespace qz {

// Most of a start is the model's tables being allocated and filled: some 90 MiB, touched a
// 4 KiB page at a time. glibc can put its heap on transparent huge pages, which turns
// thousands of page faults into a few dozen, but only when told so in GLIBC_TUNABLES before
// the process starts. So, when the kernel gives huge pages to memory that asks for them
// (transparent_hugepage "madvise") and the environment does not already decide it, this
// executes the program again, same process, same arguments and descriptors, with
// glibc.malloc.hugetlb=1 added to GLIBC_TUNABLES. Returns when there is nothing to do or the
// program cannot be executed again (then it runs as it is). Call first thing in main, before
// any thread or handler exists.
void runOnHugePageHeap(char** argv);

}  // namespace qz
