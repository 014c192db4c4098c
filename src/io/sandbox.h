// Confinement for running programs that nobody vouches for (the evaluating
// fuzzer): with a sandbox directory set, OPEN and LOAD reach only files
// directly inside it. Without one (the normal program) names pass unchanged.
#pragma once

#include <string>

// Empty when there is no confinement.
extern std::string sandboxDirectory;

// The path to open for `name`: the name itself without a sandbox; inside
// one, the path of a plain name (no "/", not empty, not "." or "..") in
// the sandbox directory, or null when the name is refused, which OPEN and
// LOAD treat as a file that cannot be opened. The result is valid until the
// next call.
const char* confinedPath(const char* name);

// Closes every file that OPEN left open and empties the file table, for a
// fresh interpreter in the same process.
void closeAllFiles();
