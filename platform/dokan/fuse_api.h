// libfuse 3 at the interface version the host is written against.
//
// The host uses the high-level (path) interface: the callbacks take names,
// not inodes, so libfuse's own name table and path locking do the work an
// inode layer would otherwise repeat. The request loop is the host's own
// (session_loop.h), built on the session calls of the low-level interface.
#pragma once

#define FUSE_USE_VERSION 35
#include <fuse3/fuse.h>
#include <fuse3/fuse_lowlevel.h>
