// Start-up: the three areas, the initial symbols and the binding of every
// built-in name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "eval/compile.h"
#include "top/top.h"

namespace {
Cell makeBuiltinCell(const Builtin& b) {
  const std::uint32_t index =
      addNativeFunction(NativeFunction{b.subr, b.fsubr, b.minimumCount, b.maximumCount,
                                       usualCountIn(b.minimumCount, b.maximumCount)});
  return b.kind == BuiltinKind::SubrKind ? makeSubr(index) : makeFsubr(index);
}

Cell internText(const char* name) { return intern(name, std::strlen(name)); }
}  // namespace

// The cells made here fit in the smallest heap, so no collection can run
// and nothing needs protection.
void initSymbols() {
  [[maybe_unused]] const std::uint64_t collectionsBefore = collectionCount;
  makeSpecialSymbols();
  setSymbolField(symQuote, makeBuiltinCell(builtins[0]));

  const Cell space = internText(" ");
  setSymbolValue(internText("SPACE"), space);
  const Cell newline = internText("\n");
  setSymbolValue(internText("CR"), newline);

  for (std::size_t i = 1; i < builtinCount; ++i) {
    const Cell cell = makeBuiltinCell(builtins[i]);
    setSymbolValue(internText(builtins[i].name), cell);
  }
  QUORVIN_CHECK(collectionCount == collectionsBefore);
}

void (*interruptKeyHook)() = nullptr;

void installInterruptHandler() {
  if (interruptKeyHook != nullptr) interruptKeyHook();
}

void startInterpreter(std::size_t stackBytes, std::size_t heapBytes, std::size_t stringHeapBytes) {
  initLispStack(stackBytes);
  initHeap(heapBytes);
  initSymbols();
  resetPreparedCode();
  resetSourcePlaces();
#ifdef QUORVIN_GC_STRESS
  gcStressActive = true;
#endif
  initStringHeap(stringHeapBytes);
}

namespace {
// Why a start-up file found in the current directory is not run: it could
// have been put there by someone else (a shared directory such as /tmp).
// Null when it may be loaded: a regular file, owned by the caller or by
// root, and not writable by others.
const char* untrustedReason(const struct stat& info) {
  if (info.st_uid != ::geteuid() && info.st_uid != 0) return "it belongs to another user";
  if ((info.st_mode & S_IWOTH) != 0) return "others may write to it";
  // A FIFO would hold start-up until someone writes to it, a device could
  // feed it endlessly: only a regular file is a start-up file.
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  return nullptr;
}
}  // namespace

// Nothing here waits: the name is looked at first, so that a FIFO or a
// device is not even opened, and a regular file is opened without blocking
// (a FIFO put in its place meanwhile opens at once); what decides is the
// opened file, so what was checked is what is read.
std::FILE* openTrustedStartUpFile(const char* name, const char*& reason) {
  reason = nullptr;
  struct stat info {};
  if (::stat(name, &info) != 0 || S_ISDIR(info.st_mode)) return nullptr;
  if (!S_ISREG(info.st_mode)) {
    reason = untrustedReason(info);
    return nullptr;
  }
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &info) != 0) {
    reason = "cannot be examined";
  } else if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return nullptr;
  } else {
    reason = untrustedReason(info);
  }
  if (reason != nullptr) {
    ::close(fd);
    return nullptr;
  }
  // A regular file: reads never wait, and the stream reads it as any file.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "r");
  if (file == nullptr) ::close(fd);
  return file;
}
