// Windows file access details that the tests check directly.
#pragma once

// The C library's error number for a Windows system error (GetLastError), as
// near to the true reason as the C library's numbers come: a full disk is
// ENOSPC, a name no file can have ENOENT, a drive without its medium ENXIO.
// EINVAL for anything not listed.
int errno_from(unsigned long error);
