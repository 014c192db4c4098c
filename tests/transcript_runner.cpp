// Runs console transcripts against the interpreter binary.
//
//   transcript_runner [--gc-stress] [--sanitized] [--case TEXT] [--source-dir DIR]
//                     [--skip-list FILE] [--wrap] [--against OTHER] BINARY FILE.tr...
//
// A transcript file holds cases. Each case gives the command-line arguments,
// files to create, the standard input, the exact standard output and the
// exit status; the runner starts the binary once per case in a fresh
// temporary directory and compares. --gc-stress skips the cases flagged
// normal-only; --sanitized (the sanitizer build, whose native frames are
// larger) skips those flagged normal-only or unsanitized; --case runs only the cases whose name contains TEXT.
// --skip-list names a file of cases to skip (the WebAssembly build's,
// tests/web/skipped.txt): each line "NAME | REASON"; "#" lines are comments.
// --source-dir names the source tree: every @SOURCE_DIR@ in an argument is
// replaced by DIR, so that a case can load a file of the project (the
// examples) by its path. A case that uses @SOURCE_DIR@ without the option
// is a format error.
//
// --against OTHER runs every case in BINARY and in OTHER (another build of
// the interpreter) and compares the two runs with each other, byte for byte
// (standard output, standard error, the way the process ended), instead of
// with the case's expectations. --wrap gives every list or quoted form of
// the standard input to the interpreter inside a lambda that runs it once,
// ((LAMBDA () (LOOP (UNTIL T form)))), so that it runs as the body of a
// lambda: the LOOP makes the lambda prepared on its first call in the
// build that prepares lambdas. The forms keep their places on their lines,
// so that an error still discards the same rest of a line; atoms (EXIT
// among them) are left as they are. With both, every case is a comparison
// of prepared code with the list evaluator on forms no expectation was
// written for.
//
// File format (comment lines may precede the first case):
//
//   === case name
//   --- args            one argument per line
//   --- file NAME       a file created in the case's directory ("\n" appended)
//   --- file-noeol NAME the same without the appended line break
//   --- stdin           standard input ("\n" appended)
//   --- stdin-noeol     the same without the appended line break
//   --- stdout          the exact standard output, banner stripped
//   --- stdout-lines    the same, as whole lines: a line break after the last
//   --- stderr          the exact standard error as whole lines (a line break
//                       after each, nothing when empty); not compared when
//                       the case has no stderr section
//   --- status          the exit status, default 0
//   --- env             NAME=VALUE lines: variables set for the binary (every
//                       other variable is inherited, but QUORVIN_PATH is
//                       always cleared first)
//   --- flags           no-banner, normal-only, unsanitized, timeout=N (seconds, default 60),
//                       stdout-full (standard output is /dev/full; nothing
//                       is compared with the stdout section),
//                       rerun-with=ARG (the case runs once more with ARG in
//                       front of its arguments, and must give the same
//                       output; the run is named "NAME [ARG]"),
//                       cwd=DIR (the binary starts in that folder of the
//                       case's directory, created when no file makes it)
//
// A section's content is the lines up to the next header without the final
// line break; blank lines directly before a "===" line are ignored. The word
// "escaped" after the kind (--- stdout escaped, --- file escaped NAME)
// decodes \n \r \t \\ \0 and \xHH in the content.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// judge compares this byte for byte with the start of standard output and then cuts it off, so
// positions and expected texts count from the byte after it. If the program's greeting changes,
// this text must change with it, or cases without no-banner or stdout-full fail.
constexpr const char* banner =
    ";;\n;; Quorvin Version: V1.4 \n;;\n;; A small Lisp interpreter with dynamic scope\n;;\n\n";
constexpr int defaultTimeout = 60;
// 64 << 20 is 67108864 bytes. The test in runCase comes after a chunk has been appended, so a
// stream can overshoot the limit by up to one chunk before the run is stopped.
constexpr std::size_t outputLimit = std::size_t{64} << 20;  // per stream
// Texts up to this size are shown whole; longer ones are cut by showText to a window near the
// first difference.
constexpr std::size_t displayLimit = 6000;                  // bytes shown per text

struct Case {
  std::string name;
  std::string file;
  int line = 0;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;
  std::string input;
  std::string expectedOutput;
  std::optional<std::string> expectedErrors;
  int expectedStatus = 0;
  bool stdoutFull = false;
  bool noBanner = false;
  bool normalOnly = false;
  bool unsanitized = false;  // not run in the sanitizer build
  int timeout = defaultTimeout;
  std::vector<std::string> reruns;  // arguments of the further runs
  std::vector<std::string> environment;  // NAME=VALUE
  std::string workingFolder;             // relative to the case's directory
};

// Not derived from std::exception, so it needs its own catch clause in main. It is thrown while
// transcripts are read and arguments substituted, before the first case runs.
struct FormatError {
  std::string message;
};

// Being noreturn, it lets callers carry on as if the bad input had been excluded, for example in
// the default branch of decodeEscapes.
[[noreturn]] void formatError(const std::string& file, int line, const std::string& what) {
  throw FormatError{file + ":" + std::to_string(line) + ": " + what};
}

// compare clamps the length to the string's size, so a string shorter than the prefix compares
// unequal instead of reading past its end.
bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Rejects the empty string and signs, so std::stoi cannot fail for lack of digits. Callers also
// bound the length before converting, which rules out overflow.
bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The empty string counts as blank, and so does a lone carriage return left by a CRLF line end.
bool isBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works in one pass from left to right, so an escaped backslash followed by n yields a backslash
// and an n, not a line break. Errors name the line of the section header, since the position
// within the section is not tracked.
std::string decodeEscapes(const std::string& text, const std::string& file, int line) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) formatError(file, line, "backslash at the end of an escaped section");
    switch (text[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case '0': out += '\0'; break;
      case 'x': {
        // Both positions are checked against the size before they are read, so a sequence cut
        // short by the end of the text gives -1 and is reported. For \x41 the digits are 4 and 1,
        // and 4 * 16 + 1 = 65 is the letter A.
        const int hi = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) formatError(file, line, "\\x needs two hexadecimal digits");
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own increment then steps past the last of them.
        i += 2;
        break;
      }
      default:
        formatError(file, line, std::string("unknown escape \\") + text[i]);
    }
  }
  return out;
}

// A line break ends a line and does not start another: "a\nb\n" gives two lines, "a\n\n" gives "a"
// and an empty line, and empty text gives none.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Joins the half-open range from..to without a break after the last line. An empty range and a
// single empty line both give an empty string, so callers that must tell them apart test to >
// from.
std::string joinLines(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

struct Header {
  std::string kind;
  bool escaped = false;
  std::string name;  // file sections only
};

Header parseHeader(const std::string& line, const std::string& file, int lineNo) {
  Header h;
  std::string rest = line.substr(4);
  const std::size_t space = rest.find(' ');
  h.kind = rest.substr(0, space);
  rest = space == std::string::npos ? std::string() : rest.substr(space + 1);
  if (rest == "escaped" || startsWith(rest, "escaped ")) {
    h.escaped = true;
    rest = rest.size() > 7 ? rest.substr(8) : std::string();
  }
  static const char* const kinds[] = {"args",  "file",   "file-noeol", "stdin",
                                      "stdin-noeol", "stdout", "stdout-lines", "stderr", "status", "flags", "env"};
  if (std::find_if(std::begin(kinds), std::end(kinds),
                   [&](const char* k) { return h.kind == k; }) == std::end(kinds)) {
    formatError(file, lineNo, "unknown section kind '" + h.kind + "'");
  }
  if (h.kind == "file" || h.kind == "file-noeol") {
    if (rest.empty()) formatError(file, lineNo, "a file section needs a file name");
    const fs::path p(rest);
    if (p.is_absolute() || std::any_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; })) {
      formatError(file, lineNo, "file names must stay inside the case's directory");
    }
    h.name = rest;
  } else if (!rest.empty()) {
    formatError(file, lineNo, "unexpected text after '--- " + h.kind + "'");
  }
  return h;
}

void applyFlags(Case& c, const std::string& content, const std::string& file, int line) {
  std::istringstream words(content);
  std::string w;
  while (words >> w) {
    if (w == "no-banner") {
      c.noBanner = true;
    } else if (w == "normal-only") {
      c.normalOnly = true;
    } else if (w == "unsanitized") {
      c.unsanitized = true;
    } else if (w == "stdout-full") {
      c.stdoutFull = true;

    } else if (startsWith(w, "timeout=")) {
      const std::string n = w.substr(8);
      if (!allDigits(n) || n.size() > 6 || std::stoi(n) == 0) {
        formatError(file, line, "bad timeout '" + w + "'");
      }
      c.timeout = std::stoi(n);
    } else if (startsWith(w, "cwd=")) {
      const fs::path p(w.substr(4));
      if (p.empty() || p.is_absolute() ||
          std::any_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; })) {
        formatError(file, line, "cwd= needs a folder inside the case's directory");
      }
      c.workingFolder = p.string();
    } else if (startsWith(w, "rerun-with=")) {
      if (w.size() == 11) formatError(file, line, "rerun-with= needs an argument");
      c.reruns.push_back(w.substr(11));
    } else {
      formatError(file, line, "unknown flag '" + w + "'");
    }
  }
}

std::vector<Case> parseTranscript(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FormatError{path + ": cannot be read"};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::vector<std::string> lines = splitLines(buffer.str());

  std::vector<Case> cases;
  std::size_t i = 0;
  while (i < lines.size() && !startsWith(lines[i], "=== ")) ++i;  // comments
  while (i < lines.size()) {
    Case c;
    c.file = path;
    c.line = static_cast<int>(i + 1);
    c.name = lines[i].substr(4);
    if (isBlank(c.name)) formatError(path, c.line, "a case needs a name");
    ++i;
    std::vector<std::string> seen;
    while (i < lines.size() && !startsWith(lines[i], "=== ")) {
      const int headerLine = static_cast<int>(i + 1);
      if (!startsWith(lines[i], "--- ")) {
        if (isBlank(lines[i]) || startsWith(lines[i], "#")) {
          ++i;
          continue;
        }
        formatError(path, headerLine, "text outside a section");
      }
      const Header h = parseHeader(lines[i], path, headerLine);
      const std::string key = h.kind.substr(0, h.kind.find('-')) + " " + h.name;
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
        formatError(path, headerLine, "section given twice in one case");
      }
      seen.push_back(key);
      const std::size_t from = ++i;
      while (i < lines.size() && !startsWith(lines[i], "--- ") && !startsWith(lines[i], "=== ")) ++i;
      std::size_t to = i;
      if (i == lines.size() || startsWith(lines[i], "=== ")) {
        while (to > from && isBlank(lines[to - 1])) --to;
      }
      std::string content = joinLines(lines, from, to);
      if (h.escaped) content = decodeEscapes(content, path, headerLine);

      if (h.kind == "args") {
        // An empty argument is almost always a stray blank line.
        for (std::size_t k = from; k < to; ++k) {
          if (lines[k].empty()) formatError(path, static_cast<int>(k + 1), "empty line in args");
        }
        if (to > from) {
          std::size_t start = 0;
          for (;;) {
            const std::size_t end = content.find('\n', start);
            c.args.push_back(content.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
          }
        }
      } else if (h.kind == "file" || h.kind == "file-noeol") {
        if (h.kind == "file") content += '\n';
        c.files.emplace_back(h.name, content);
      } else if (h.kind == "stdin" || h.kind == "stdin-noeol") {
        if (h.kind == "stdin") content += '\n';
        c.input = content;
      } else if (h.kind == "stdout" || h.kind == "stdout-lines") {
        if (h.kind == "stdout-lines" && to > from) content += '\n';
        c.expectedOutput = content;
      } else if (h.kind == "stderr") {
        if (to > from) content += '\n';
        c.expectedErrors = content;
      } else if (h.kind == "status") {
        const std::string s = content.substr(0, content.find_last_not_of(" \t\n\r") + 1);
        if (!allDigits(s) || s.size() > 3 || std::stoi(s) > 255) {
          formatError(path, headerLine, "the status must be a number from 0 to 255");
        }
        c.expectedStatus = std::stoi(s);
      } else if (h.kind == "flags") {
        applyFlags(c, content, path, headerLine);
      } else if (h.kind == "env") {
        for (std::size_t k = from; k < to; ++k) {
          if (lines[k].find('=') == std::string::npos || lines[k][0] == '=') {
            formatError(path, static_cast<int>(k + 1), "an env line is NAME=VALUE");
          }
          c.environment.push_back(lines[k]);
        }
      }
    }
    std::vector<Case> again;
    for (const std::string& extra : c.reruns) {
      Case run = c;
      run.name += " [" + extra + "]";
      run.args.insert(run.args.begin(), extra);
      run.reruns.clear();
      again.push_back(std::move(run));
    }
    cases.push_back(std::move(c));
    cases.insert(cases.end(), std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
  }
  return cases;
}

// ---------------------------------------------------------------------------
// Wrapping the forms of the standard input in a lambda (--wrap)

bool isLispBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool endsToken(char c) { return isLispBlank(c) || c == '(' || c == ')' || c == ';'; }

// The end of the object that starts at `i` (after blanks and comments), as
// the reader would read it, or npos when the text ends inside it.
std::size_t skipToObject(const std::string& s, std::size_t i) {
  while (i < s.size()) {
    if (isLispBlank(s[i])) {
      ++i;
    } else if (s[i] == ';') {
      while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
    } else {
      break;
    }
  }
  return i;
}
std::size_t objectEnd(const std::string& s, std::size_t i) {
  i = skipToObject(s, i);
  if (i >= s.size()) return std::string::npos;
  const char c = s[i];
  if (c == '\'') return objectEnd(s, i + 1);
  if (c == ')') return i + 1;  // an error of its own: taken as it stands
  if (c == '"') {
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == '"') {
        return i + 1;
      }
    }
    return std::string::npos;
  }
  if (c == '(') {
    for (++i;;) {
      i = skipToObject(s, i);
      if (i >= s.size()) return std::string::npos;
      if (s[i] == ')') return i + 1;
      i = objectEnd(s, i);
      if (i == std::string::npos) return i;
    }
  }
  if (c == '#' && i + 1 < s.size() && s[i + 1] == '\\') {
    return i + 2 < s.size() ? i + 3 : std::string::npos;
  }
  for (; i < s.size() && !endsToken(s[i]); ++i) {
    if (s[i] == '\\') ++i;
  }
  return std::min(i, s.size());
}

// The input with each top-level list or quoted form run inside a lambda.
// Text the reader would stop in (an unbalanced list, an unfinished string)
// is left as it is from there on.
std::string wrapForms(const std::string& input) {
  std::string out;
  std::size_t i = 0;
  while (i < input.size()) {
    const std::size_t start = skipToObject(input, i);
    out.append(input, i, start - i);
    if (start >= input.size()) break;
    const std::size_t end = objectEnd(input, start);
    if (end == std::string::npos) {
      out.append(input, start, std::string::npos);
      break;
    }
    if (input[start] == '(' || input[start] == '\'') {
      out += "((LAMBDA () (LOOP (UNTIL T ";
      out.append(input, start, end - start);
      out += "))))";
    } else {
      out.append(input, start, end - start);
    }
    i = end;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Running one case

struct Outcome {
  std::string output;
  std::string errors;
  // Set for a normal exit; status has a meaning only then.
  bool exited = false;
  int status = 0;
  // Zero means that no signal ended the process.
  int signal = 0;
  bool timedOut = false;
  bool tooMuchOutput = false;
  // Text here means the child was not started. judge looks at it first, because the other fields
  // then hold nothing but their defaults.
  std::string setupFailure;
};

// judge prints the number beside the name, so a signal not listed here can still be identified.
const char* signalName(int sig) {
  switch (sig) {
    case SIGABRT: return "SIGABRT";
    case SIGALRM: return "SIGALRM";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGHUP: return "SIGHUP";
    case SIGILL: return "SIGILL";
    case SIGINT: return "SIGINT";
    case SIGKILL: return "SIGKILL";
    case SIGPIPE: return "SIGPIPE";
    case SIGQUIT: return "SIGQUIT";
    case SIGSEGV: return "SIGSEGV";
    case SIGSYS: return "SIGSYS";
    case SIGTERM: return "SIGTERM";
    case SIGTRAP: return "SIGTRAP";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    default: return "an unnamed signal";
  }
}

// One thread serves three pipes, so no read or write may block: a large input could otherwise wait
// for a child that is itself waiting to get rid of its output. The two ends of a pipe have
// separate status flags, so the child's ends stay blocking.
void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A name may contain directories, which are created first. Failures throw, and main turns the
// exception into a failure of this one case.
void writeFiles(const fs::path& dir, const Case& c) {
  for (const auto& [name, content] : c.files) {
    const fs::path target = dir / name;
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open leaves the stream in a failed state that write does not clear, so one test
    // covers both steps.
    if (!out) throw std::runtime_error("cannot write " + target.string());
  }
}

Outcome runCase(const std::string& binary, const Case& c, const fs::path& dir) {
  Outcome result;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    result.setupFailure = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  std::vector<std::string> argStorage;
  argStorage.push_back(binary);
  argStorage.insert(argStorage.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (std::string& a : argStorage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string dirText = (c.workingFolder.empty() ? dir : dir / c.workingFolder).string();
  if (!c.workingFolder.empty()) {
    std::error_code ignored;
    fs::create_directories(dirText, ignored);
  }
  // The binary's environment, made before the fork: this one without
  // QUORVIN_PATH and without the variables the case sets, then the case's.
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string setting = *e;
    const std::string name = setting.substr(0, setting.find('='));
    const bool replaced = name == "QUORVIN_PATH" ||
        std::any_of(c.environment.begin(), c.environment.end(),
                    [&name](const std::string& own) { return own.compare(0, name.size() + 1, name + "=") == 0; });
    if (!replaced) environment.push_back(setting);
  }
  environment.insert(environment.end(), c.environment.begin(), c.environment.end());
  std::vector<char*> envp;
  for (std::string& setting : environment) envp.push_back(setting.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    result.setupFailure = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (c.stdoutFull) {
      const int full = open("/dev/full", O_WRONLY);
      if (full < 0 || dup2(full, 1) < 0) _exit(125);
      close(full);
    }

    if (chdir(dirText.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    const char* msg = "transcript_runner: exec failed\n";
    ssize_t ignored = write(2, msg, std::strlen(msg));
    (void)ignored;
    _exit(127);
  }
  setpgid(pid, pid);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  int inFd = in[1], outFd = out[0], errFd = err[0];
  setNonBlocking(inFd);
  setNonBlocking(outFd);
  setNonBlocking(errFd);

  std::size_t written = 0;
  if (c.input.empty()) {
    close(inFd);
    inFd = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(c.timeout);
  auto remainingMs = [&]() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
  };

  char chunk[65536];
  while ((outFd >= 0 || errFd >= 0) && !result.timedOut && !result.tooMuchOutput) {
    pollfd fds[3];
    nfds_t n = 0;
    int inIndex = -1, outIndex = -1, errIndex = -1;
    if (inFd >= 0) { inIndex = static_cast<int>(n); fds[n++] = {inFd, POLLOUT, 0}; }
    if (outFd >= 0) { outIndex = static_cast<int>(n); fds[n++] = {outFd, POLLIN, 0}; }
    if (errFd >= 0) { errIndex = static_cast<int>(n); fds[n++] = {errFd, POLLIN, 0}; }
    const int wait = remainingMs();
    if (wait == 0) {
      result.timedOut = true;
      break;
    }
    const int ready = poll(fds, n, wait);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (inIndex >= 0 && fds[inIndex].revents != 0) {
      const ssize_t w = write(inFd, c.input.data() + written, c.input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == c.input.size()) {
        close(inFd);  // done, or the child stopped reading (EPIPE)
        inFd = -1;
      }
    }
    auto drain = [&](int index, int& fd, std::string& sink) {
      if (index < 0 || fds[index].revents == 0) return;
      const ssize_t r = read(fd, chunk, sizeof chunk);
      if (r > 0) {
        sink.append(chunk, static_cast<std::size_t>(r));
        if (sink.size() > outputLimit) result.tooMuchOutput = true;
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(fd);
        fd = -1;
      }
    };
    drain(outIndex, outFd, result.output);
    drain(errIndex, errFd, result.errors);
  }

  // Both output streams are closed: the process has ended or is about to.
  int status = 0;
  bool reaped = false;
  while (!result.timedOut && !result.tooMuchOutput) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      reaped = r == pid;
      break;
    }
    if (remainingMs() == 0) {
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!reaped) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  kill(-pid, SIGKILL);  // anything the case left behind in its process group
  for (int fd : {inFd, outFd, errFd}) {
    if (fd >= 0) close(fd);
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Reporting

std::string escapeByte(unsigned char b) {
  // The escapes are those decodeEscapes reads, apart from the one for the double quote, which is
  // needed because showText puts lines in quotes.
  switch (b) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\\': return "\\\\";
    case '"': return "\\\"";
    case 0: return "\\0";
    default: break;
  }
  // Works on single bytes, so a multi-byte UTF-8 character appears as several \x escapes.
  if (b < 0x20 || b >= 0x7f) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", b);
    return buf;
  }
  return std::string(1, static_cast<char>(b));
}

// Shows text as quoted, escaped lines, one per line of the text, limited to
// a window around `focus`.
void showText(std::ostream& os, const char* title, const std::string& text, std::size_t focus) {
  std::size_t from = 0, to = text.size();
  if (text.size() > displayLimit) {
    // The window starts up to 3000 bytes before the focus and then moves back to the start of that
    // line. With 20000 bytes, focus 10000 and the nearest earlier line break at 6990, it runs from
    // 6991 to 12991.
    from = focus > displayLimit / 2 ? focus - displayLimit / 2 : 0;
    from = text.rfind('\n', from) == std::string::npos ? 0 : text.rfind('\n', from) + 1;
    // Matters when the text begins with a line break and the focus is 0: the step past that break
    // would hide the very byte in question.
    if (from > focus) from = focus;
    to = std::min(text.size(), from + displayLimit);
  }
  os << "  " << title << " (" << text.size() << " bytes";
  if (from != 0 || to != text.size()) os << ", showing bytes " << from << " to " << to;
  os << "):\n";
  std::string line;
  bool open = false;
  for (std::size_t i = from; i < to; ++i) {
    line += escapeByte(static_cast<unsigned char>(text[i]));
    open = true;
    if (text[i] == '\n') {
      os << "    \"" << line << "\"\n";
      line.clear();
      open = false;
    }
  }
  // The last line is printed without \n when the text has no final line break, which makes that
  // difference visible.
  if (open) os << "    \"" << line << "\"\n";
  if (text.empty()) os << "    \"\"\n";
}

std::string position(const std::string& text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Returns an empty string when the case passed, else the failure report.
std::string judge(const Case& c, const Outcome& o) {
  std::ostringstream report;
  if (!o.setupFailure.empty()) {
    report << "  could not run: " << o.setupFailure << "\n";
    return report.str();
  }
  std::string output = o.output;
  bool ok = true;
  if (o.timedOut) {
    report << "  timed out after " << c.timeout << " s (process group killed)\n";
    ok = false;
  }
  if (o.tooMuchOutput) {
    report << "  more than " << (outputLimit >> 20) << " MiB of output (process group killed)\n";
    ok = false;
  }
  // After a kill by the runner the status shows just its own SIGKILL, so it is not reported as a
  // result of the program.
  if (!o.timedOut && !o.tooMuchOutput) {
    if (o.signal != 0) {
      report << "  killed by signal " << signalName(o.signal) << " (" << o.signal << ")\n";
      ok = false;
    } else if (!o.exited) {
      report << "  ended without an exit status\n";
      ok = false;
    } else if (o.status != c.expectedStatus) {
      report << "  exit status " << o.status << ", expected " << c.expectedStatus << "\n";
      ok = false;
    }
  }
  bool bannerOk = true;
  if (c.stdoutFull) {
    // Nothing reaches the pipe; compare nothing but what the case expects.
    bannerOk = true;
  } else if (!c.noBanner) {
    if (startsWith(output, banner)) {
      output.erase(0, std::strlen(banner));
    } else {
      report << "  standard output does not begin with the banner\n";
      bannerOk = false;
      ok = false;
    }
  }
  // Without the banner the output is kept whole, and both texts are shown even if they happen to
  // be equal.
  if (output != c.expectedOutput || !bannerOk) {
    ok = false;
    std::size_t diff = 0;
    // Stops at the end of the shorter text, so when one text is the beginning of the other the
    // difference lies at the shorter length.
    while (diff < output.size() && diff < c.expectedOutput.size() && output[diff] == c.expectedOutput[diff]) {
      ++diff;
    }
    if (bannerOk) {
      report << "  standard output differs at byte " << diff << " (" << position(c.expectedOutput, diff)
             << " of the expected text)\n";
    }
    showText(report, "expected stdout", c.expectedOutput, diff);
    showText(report, bannerOk ? "actual stdout" : "actual stdout, banner included", output, diff);
  }
  if (c.expectedErrors && o.errors != *c.expectedErrors) {
    ok = false;
    std::size_t diff = 0;
    const std::string& expected = *c.expectedErrors;
    while (diff < o.errors.size() && diff < expected.size() && o.errors[diff] == expected[diff]) ++diff;
    report << "  standard error differs at byte " << diff << " (" << position(expected, diff)
           << " of the expected text)\n";
    showText(report, "expected stderr", expected, diff);
    showText(report, "actual stderr", o.errors, diff);
    // Returns here because the general display of standard error below would print the same text
    // again.
    return report.str();
  }
  if (ok) return {};
  if (!o.errors.empty()) showText(report, "stderr", o.errors, 0);
  return report.str();
}

// How a run ended, in words.
std::string ending(const Outcome& o) {
  if (!o.setupFailure.empty()) return "could not run: " + o.setupFailure;
  if (o.timedOut) return "timed out";
  if (o.tooMuchOutput) return "too much output";
  if (o.signal != 0) return std::string("killed by ") + signalName(o.signal);
  if (!o.exited) return "no exit status";
  return "exit status " + std::to_string(o.status);
}

// Compares two runs of one case (--against): empty when they agree.
std::string compareRuns(const Case& c, const Outcome& a, const Outcome& b, const std::string& nameA,
                        const std::string& nameB) {
  std::ostringstream report;
  const auto compareText = [&](const char* what, const std::string& x, const std::string& y) {
    if (x == y) return;
    std::size_t diff = 0;
    while (diff < x.size() && diff < y.size() && x[diff] == y[diff]) ++diff;
    report << "  " << what << " differs at byte " << diff << " (" << position(x, diff) << ")\n";
    showText(report, (std::string(what) + " of " + nameA).c_str(), x, diff);
    showText(report, (std::string(what) + " of " + nameB).c_str(), y, diff);
  };
  if (ending(a) != ending(b)) report << "  " << nameA << ": " << ending(a) << "; " << nameB << ": " << ending(b) << "\n";
  if (a.timedOut || b.timedOut) report << "  a run timed out after " << c.timeout << " s\n";
  if (!c.stdoutFull) compareText("stdout", a.output, b.output);
  compareText("stderr", a.errors, b.errors);
  return report.str();
}

int usage() {
  std::cerr << "usage: transcript_runner [--gc-stress] [--sanitized] [--case TEXT] [--source-dir DIR] "
               "[--skip-list FILE] [--wrap] [--against OTHER] BINARY FILE.tr...\n";
  return 2;
}

// Replaces @SOURCE_DIR@ in the arguments of every case.
void substituteSourceDir(std::vector<Case>& cases, const std::optional<std::string>& sourceDir) {
  static const std::string marker = "@SOURCE_DIR@";
  for (Case& c : cases) {
    for (std::string& a : c.args) {
      // The search resumes behind the inserted text. A DIR that itself contains the marker would
      // otherwise be replaced again without end.
      for (std::size_t at = a.find(marker); at != std::string::npos; at = a.find(marker, at)) {
        if (!sourceDir) formatError(c.file, c.line, "@SOURCE_DIR@ in args needs --source-dir");
        a.replace(at, marker.size(), *sourceDir);
        at += sourceDir->size();
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool gcStress = false;
  bool sanitized = false;
  std::optional<std::string> only;
  std::optional<std::string> sourceDir;
  std::vector<std::pair<std::string, std::string>> skipList;  // name, reason
  bool wrap = false;
  std::optional<std::string> against;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sanitized") {
      sanitized = true;
    } else if (a == "--gc-stress") {
      gcStress = true;
    } else if (a == "--case") {
      if (++i == argc) return usage();
      only = argv[i];
    } else if (a == "--source-dir") {
      if (++i == argc) return usage();
      sourceDir = argv[i];
    } else if (a == "--skip-list") {
      if (++i == argc) return usage();
      std::ifstream list(argv[i]);
      if (!list) {
        std::cerr << "transcript_runner: cannot read " << argv[i] << "\n";
        return 2;
      }
      for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t bar = line.find(" | ");
        if (bar == std::string::npos) {
          std::cerr << "transcript_runner: " << argv[i] << ": no \" | \" in: " << line << "\n";
          return 2;
        }
        skipList.emplace_back(line.substr(0, bar), line.substr(bar + 3));
      }
    } else if (a == "--wrap") {
      wrap = true;
    } else if (a == "--against") {
      if (++i == argc) return usage();
      against = argv[i];
    } else if (startsWith(a, "--")) {
      return usage();
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() < 2) return usage();

  const auto resolve = [](const std::string& name) -> std::optional<std::string> {
    char* resolved = realpath(name.c_str(), nullptr);
    if (resolved == nullptr) {
      std::cerr << "transcript_runner: cannot find " << name << "\n";
      return std::nullopt;
    }
    std::string path = resolved;
    std::free(resolved);
    return path;
  };
  const std::optional<std::string> binaryPath = resolve(positional[0]);
  if (!binaryPath) return 2;
  const std::string binary = *binaryPath;
  std::optional<std::string> other;
  if (against) {
    other = resolve(*against);
    if (!other) return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  std::vector<Case> cases;
  try {
    for (std::size_t i = 1; i < positional.size(); ++i) {
      std::vector<Case> more = parseTranscript(positional[i]);
      cases.insert(cases.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    substituteSourceDir(cases, sourceDir);
    if (wrap) {
      for (Case& c : cases) c.input = wrapForms(c.input);
    }
  } catch (const FormatError& e) {
    std::cerr << "transcript_runner: " << e.message << "\n";
    return 2;
  }

  const char* tmp = std::getenv("TMPDIR");
  const std::string tmpBase = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  int passed = 0, failed = 0, skipped = 0, selected = 0;
  for (const Case& c : cases) {
    if (only && c.name.find(*only) == std::string::npos) continue;
    ++selected;
    if ((gcStress && c.normalOnly) || (sanitized && c.unsanitized)) {
      std::cout << "SKIP " << c.name << (c.unsanitized ? " (unsanitized)\n" : " (normal-only)\n");
      ++skipped;
      continue;
    }
    const auto listed = std::find_if(skipList.begin(), skipList.end(),
                                     [&c](const auto& entry) { return entry.first == c.name; });
    if (listed != skipList.end()) {
      std::cout << "SKIP " << c.name << " (" << listed->second << ")\n";
      ++skipped;
      continue;
    }
    std::string templ = tmpBase + "/quorvin-transcript-XXXXXX";
    std::string report;
    if (mkdtemp(templ.data()) == nullptr) {
      report = std::string("  mkdtemp: ") + std::strerror(errno) + "\n";
    } else {
      try {
        writeFiles(templ, c);
        const Outcome first = runCase(binary, c, templ);
        if (other) {
          // The second run in a directory of the same name, made afresh.
          std::error_code ignored;
          fs::remove_all(templ, ignored);
          if (mkdir(templ.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + templ + ": " + std::strerror(errno));
          writeFiles(templ, c);
          report = compareRuns(c, first, runCase(*other, c, templ), positional[0], *against);
        } else {
          report = judge(c, first);
        }
      } catch (const std::exception& e) {
        report = std::string("  setting up the case failed: ") + e.what() + "\n";
      }
      std::error_code ignored;
      fs::remove_all(templ, ignored);
    }
    if (report.empty()) {
      std::cout << "PASS " << c.name << "\n";
      ++passed;
    } else {
      std::cout << "FAIL " << c.name << "  (" << c.file << ":" << c.line << ")\n" << report;
      ++failed;
    }
    std::cout.flush();
  }
  if (only && selected == 0) {
    std::cout << "no case name contains \"" << *only << "\"\n";
    return 1;
  }
  std::cout << passed << " passed, " << failed << " failed";
  if (skipped > 0) std::cout << ", " << skipped << " skipped";
  std::cout << "\n";
  return failed == 0 ? 0 : 1;
}
