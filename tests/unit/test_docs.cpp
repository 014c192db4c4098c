// The documentation names every built-in: the manual page's list and the
// README's table name exactly the set of the built-in table.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "top/top.h"

namespace {
std::string readSourceFile(const std::string& name) {
  std::ifstream in(std::string(QUORVIN_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> tableNames() {
  std::set<std::string> names;
  for (const Builtin& b : builtins) names.insert(b.name);
  return names;
}

// The text from the line `from` to the next line that begins with `next`.
std::string section(const std::string& text, const std::string& from, const std::string& next) {
  const std::size_t start = text.find("\n" + from + "\n");
  if (start == std::string::npos) return {};
  const std::size_t end = text.find("\n" + next, start + from.size() + 2);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// An entry of the manual's list is a tagged paragraph whose tag begins
// with the call, "\fB(NAME\fP ..." or "\fB(NAME)\fP", a minus written \-.
std::set<std::string> manualNames(const std::string& list) {
  std::set<std::string> names;
  std::istringstream lines(list);
  std::string line;
  bool tag = false;
  while (std::getline(lines, line)) {
    if (tag && line.rfind("\\fB(", 0) == 0) {
      std::string name;
      for (std::size_t i = 4; i < line.size() && line[i] != ' ' && line[i] != ')'; ++i) {
        if (line.compare(i, 3, "\\fP") == 0) break;
        if (line.compare(i, 2, "\\-") == 0) {
          name += '-';
          ++i;
          continue;
        }
        name += line[i];
      }
      names.insert(name);
    }
    tag = line == ".TP";
  }
  return names;
}

// A row of the README's table begins "| `(NAME ...".
std::set<std::string> readmeNames(const std::string& table) {
  std::set<std::string> names;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("| `(", 0) != 0) continue;
    const std::size_t end = line.find_first_of(" )`", 4);
    names.insert(line.substr(4, end - 4));
  }
  return names;
}

TEST(Documentation, TheManualPageListsEveryBuiltInAndNothingElse) {
  const std::string list = section(readSourceFile("quorvin.1"), ".SH BUILT-IN FUNCTIONS", ".SH ");
  ASSERT_FALSE(list.empty()) << "quorvin.1 has no BUILT-IN FUNCTIONS section";
  EXPECT_EQ(manualNames(list), tableNames());
}

TEST(Documentation, TheReadmeTableNamesEveryBuiltInAndNothingElse) {
  const std::string table = section(readSourceFile("README.md"), "### The built-ins", "#");
  ASSERT_FALSE(table.empty()) << "README.md has no section \"### The built-ins\"";
  EXPECT_EQ(readmeNames(table), tableNames());
}
}  // namespace
