#pragma once

// Confines the process for good: new user and mount namespaces, a chroot to the working directory,
// no capabilities left (the bounding set included), and a seccomp allow-list whose default action
// kills the process. Root that gets no user namespace becomes uid/gid 65534 after the chroot. Logs
// the step that failed and returns false; the caller then exits with status 1. With `acceptingOn`, a
// listening socket opened before, the filter also admits taking connections from that socket alone.
bool confine(int acceptingOn = -1);
