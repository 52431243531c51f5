// The descriptors the library holds, kept from any child a host program forks.
#pragma once

#include <sys/types.h>

namespace apprepo {

// A lock belongs to the open file description, and a forked child shares every description its
// parent holds: a child that outlives the call would go on holding the register's lock. So each
// descriptor the library opens is known by number, and the child of a fork finds each of them
// turned into /dev/null (the numbers stay taken, so that a handle the child inherited closes
// nothing of the child's). O_CLOEXEC covers only an exec.

// open(2) with O_CLOEXEC added, the descriptor known before any fork can copy it; -1 with errno.
int OpenDescriptor(const char* path, int flags, mode_t mode = 0);
// A duplicate of fd (the same description), known as above; -1 with errno.
int DuplicateDescriptor(int fd);
// Closes a descriptor from OpenDescriptor or DuplicateDescriptor; errno kept.
void CloseDescriptor(int fd);

// The lock waiters' share of the fork handlers (LockWait.cpp): their state is taken before the
// descriptors' in the parent, and the child starts with no waiter.
void PrepareLockWaitForFork();
void LockWaitAfterForkInParent();
void LockWaitAfterForkInChild();

}  // namespace apprepo
