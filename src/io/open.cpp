// Opening the files of OPEN and LOAD. A FIFO or a device can keep an open
// waiting for ever (a FIFO with no writer, or no reader); such a file is
// opened without blocking, and the wait for the other side looks at the
// interrupt flag between short sleeps, so that the interrupt key ends it.
// A directory is no file to read: it cannot be opened.
//
// A read can wait for ever too: a FIFO whose writer keeps it open and sends
// nothing, a terminal nobody types at. The interrupt key does not end a
// blocked read (the handler is installed to restart it), so a FIFO or a
// device opened only for reading stays without blocking: when it has no
// byte yet, the stream reports an error EAGAIN, and awaitFileByte waits for
// input in short slices, looking at the interrupt flag between them. Its
// end is still the end: a read that returns nothing.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/io.h"

namespace {
constexpr int waitSlice = 100;  // milliseconds between looks at interruptFlag

// The access a mode asks for: its first letter and whether a "+" follows.
int accessFlags(const char* mode) {
  const bool update = std::strchr(mode, '+') != nullptr;
  if (update) return O_RDWR;
  return mode[0] == 'r' ? O_RDONLY : O_WRONLY;
}

// Waits until `fd` has input or has lost its writer. An interrupt raises
// error 23, after `leave` (which may close the descriptor). The wait is in
// slices, and poll is never restarted after a signal (EINTR), so the flag
// is looked at soon after the key.
template <typename Leave>
void awaitInput(int fd, Leave leave) {
  for (;;) {
    if (interruptFlag.load(std::memory_order_relaxed) != 0) {
      leave();
      pollInterrupt();
    }
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, waitSlice);
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) return;
  }
}

// Waits until a FIFO opened for reading has data or has lost its writer;
// an interrupt closes it and raises error 23.
void awaitWriter(int fd) {
  awaitInput(fd, [fd] { ::close(fd); });
}

// Opens a FIFO or a device without blocking, waiting for the other side of
// a FIFO with the interrupt key heard; then makes the descriptor blocking
// again for a stream that writes it (a write without blocking could fail
// for a full FIFO and lose output). A stream that only reads keeps it
// without blocking, for awaitFileByte.
std::FILE* openWithoutBlocking(const char* path, const char* mode, bool fifo) {
  const int access = accessFlags(mode);
  int fd;
  for (;;) {
    pollInterrupt();
    fd = ::open(path, access | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) break;
    if (errno == EINTR) continue;
    // A FIFO opened for writing with no reader yet: try again shortly.
    if (errno != ENXIO || !fifo) return nullptr;
    ::poll(nullptr, 0, waitSlice);
  }
  if (fifo && access == O_RDONLY) awaitWriter(fd);
  if (access != O_RDONLY) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) ::close(fd);
  return file;
}
}  // namespace

// Only the letters listed are passed on: the C library gives others
// meanings of its own, such as reading through a memory map (which a file
// emptied meanwhile turns into SIGBUS) or converting characters.
bool isFileMode(const char* mode) {
  if (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a') return false;
  bool update = false, binary = false, exclusive = false;
  for (const char* p = mode + 1; *p != '\0'; ++p) {
    bool* seen = *p == '+' ? &update : *p == 'b' ? &binary : *p == 'x' && mode[0] == 'w' ? &exclusive : nullptr;
    if (seen == nullptr || *seen) return false;
    *seen = true;
  }
  return true;
}

std::FILE* openFile(const char* path, const char* mode) {
  if (!isFileMode(mode)) {
    errno = EINVAL;
    return nullptr;
  }
  struct stat info {};
  const bool special = ::stat(path, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
  // x asks for a file that does not exist yet; the descriptor opened for a
  // special file would not ask again.
  if (special && std::strchr(mode, 'x') != nullptr) {
    errno = EEXIST;
    return nullptr;
  }
  std::FILE* file = special ? openWithoutBlocking(path, mode, S_ISFIFO(info.st_mode)) : std::fopen(path, mode);
  if (file == nullptr) return nullptr;
  // Tested on the opened file, so that what was checked is what is read.
  if (::fstat(::fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

void awaitDescriptorInput(int fd) {
  awaitInput(fd, [] {});
}

int awaitFileByte(std::FILE* file) {
  for (;;) {
    // Read as soon as the byte was asked for: nothing since has set errno.
    const int failure = errno;
    if (std::ferror(file) == 0 || (failure != EAGAIN && failure != EWOULDBLOCK)) return EOF;
    std::clearerr(file);
    awaitInput(::fileno(file), [] {});
    const int c = getc_unlocked(file);
    if (c != EOF) return c;
  }
}

namespace {
// Why a start-up file found in the current directory, or a file that LOAD
// found in a library folder, is not run: it could have been put there by
// someone else (a shared directory such as /tmp).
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
