// The sandbox check behind OPEN and LOAD.
#include "io/sandbox.h"

#include <cstring>

std::string sandboxDirectory;

const char* confinedPath(const char* name) {
  if (sandboxDirectory.empty()) return name;
  // The dot names contain no slash, so they need their own tests.
  if (*name == '\0' || std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 ||
      std::strcmp(name, "..") == 0) {
    return nullptr;
  }
  // Static so that the returned pointer outlives this call.
  static std::string path;
  path = sandboxDirectory;
  path += '/';
  path += name;
  return path.c_str();
}
