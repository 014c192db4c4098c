// The native stack of the thread that evaluates, for the library's entries.
#pragma once

// The lowest address native recursion may reach on the calling thread,
// found once a thread from its stack's attributes: a margin above the end
// of its stack (a quarter of it, at least 64 KiB and at most 1 MiB) is left
// for unwinding and for the catchers and reports.
const char* nativeStackLimitOfThisThread();
