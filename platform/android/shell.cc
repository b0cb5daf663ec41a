/*
 * Carries out a small part of the phone's shell inside the mapped root and records what was asked
 * for. RunShell logs the command, applies a status scripted for its program, and otherwise hands
 * it to Interpret, which works on host files through MapPath. Mount goes through RunShell, while
 * Reboot is merely logged. The log and the scripted statuses are one shared record under a mutex,
 * which the testing functions read, set and clear.
 */
#include "android_platform/shell.h"

#include <errno.h>

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "android_platform/paths.h"
#include "android_platform/record_file.h"

namespace android_platform {
namespace {

struct ShellRecord {
  std::mutex mu;
  std::vector<std::string> commands;
  std::map<std::string, int> statuses;
};

ShellRecord& Record() {
  static ShellRecord* record = new ShellRecord;
  return *record;
}

// Splits at whitespace alone; quotes have no meaning here, so a quoted argument with a space
// becomes two words.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// Expects the command to start with "echo" and one space, which is why the text begins at index 5.
// For echo "1" > /sys/x the '>' is at index 9, the four characters between end in a space that is
// dropped, and removing the quotes leaves 1.
int Echo(const std::string& command) {
  size_t redirect = command.find('>');
  // Without a redirect there is no file to change, so the output is dropped and the command
  // succeeds.
  if (redirect == std::string::npos) return 0;
  std::string text = command.substr(5, redirect - 5);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  std::vector<std::string> target = Words(command.substr(redirect + 1));
  // Exactly one word must follow the '>'; anything else is refused before a file is opened.
  if (target.size() != 1) return -1;
  std::ofstream out(MapPath(target[0]), std::ios::trunc);
  if (!out) return 1;
  out << text << "\n";
  return out ? 0 : 1;
}

// Expands '*', '?' and '[' patterns inside the root, as the shell would; a pattern that
// matches nothing stays as it is (and then names no file).
std::vector<std::string> ExpandPatterns(const std::vector<std::string>& args) {
  const std::string root = android_platform::Root();
  std::vector<std::string> expanded;
  for (const std::string& arg : args) {
    // Zeroed so that globfree can be called below even when glob was not run.
    glob_t matches{};
    // Relative patterns are kept as they are; only absolute ones can be mapped into the root.
    if (arg.find_first_of("*?[") == std::string::npos || arg.empty() || arg[0] != '/' ||
        glob(MapPath(arg).c_str(), 0, nullptr, &matches) != 0) {
      expanded.push_back(arg);
      globfree(&matches);
      continue;
    }
    for (size_t i = 0; i < matches.gl_pathc; ++i) {
      // Back to the phone's path: the match less the root's host path.
      std::string host = matches.gl_pathv[i];
      // Interpret maps each argument again, so the root must come off here. With root /tmp/r, the
      // match /tmp/r/data/a becomes /data/a; with an empty root nothing is removed.
      expanded.push_back(host.compare(0, root.size(), root) == 0 ? host.substr(root.size()) : host);
    }
    globfree(&matches);
  }
  return expanded;
}

// Needs at least one word. Returns 0 for success, 1 for a failed operation, -1 for arguments it
// does not accept and -2 for a program it does not know.
int Interpret(const std::vector<std::string>& words, const std::string& command) {
  const std::string& program = words[0];
  std::error_code error;
  if (program == "echo") return Echo(command);
  if (program == "sync") {
    sync();
    return 0;
  }
  if (program == "rm" || program == "mkdir" || program == "chmod") {
    std::vector<std::string> args;
    bool force = false, recursive = false;
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i] == "-f") force = true;
      else if (words[i] == "-r" || words[i] == "-rf" || words[i] == "-p") recursive = true;
      else args.push_back(words[i]);
    }
    if (args.empty()) return -1;
    if (program == "chmod") {
      if (args.size() != 2) return -1;
      // The mode is read as octal, so "755" becomes 493.
      mode_t mode = static_cast<mode_t>(std::stoul(args[0], nullptr, 8));
      return chmod(MapPath(args[1]).c_str(), mode) == 0 ? 0 : 1;
    }
    if (program == "rm") args = ExpandPatterns(args);
    int status = 0;
    // One failing argument sets the status but does not stop the others from being handled.
    for (const std::string& arg : args) {
      std::string host = MapPath(arg);
      if (program == "mkdir") {
        // create_directories returns false for a directory that already exists, so the recursive
        // form goes by the error code instead. The plain form does fail on an existing directory.
        bool made = recursive ? (std::filesystem::create_directories(host, error), !error)
                              : std::filesystem::create_directory(host, error);
        if (!made && !(recursive && std::filesystem::is_directory(host))) status = 1;
      } else {
        bool removed = recursive ? std::filesystem::remove_all(host, error) > 0
                                 : std::filesystem::remove(host, error);
        if (!removed && !force) status = 1;
      }
    }
    return status;
  }
  return -2;  // not interpreted
}

}  // namespace

int RunShell(const std::string& command) {
  // Trailing spaces and '&' are removed, so a background command is logged without them and
  // finishes before this returns.
  std::string trimmed = command;
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '&')) trimmed.pop_back();
  std::vector<std::string> words = Words(trimmed);
  ShellRecord& record = Record();
  int scripted = 0;
  {
    std::lock_guard<std::mutex> lock(record.mu);
    // Logged before the empty check and under the lock, so empty commands are recorded too and
    // both logs get RunShell commands in the same order.
    record.commands.push_back(trimmed);
    AppendRecord("shell", trimmed);
    if (words.empty()) return -1;
    auto it = record.statuses.find(words[0]);
    if (it != record.statuses.end()) scripted = it->second;
  }
  // A nonzero scripted status replaces the command, and no file is touched. A scripted 0 is the
  // same as none: the command still runs.
  if (scripted != 0) return scripted;
  int status = Interpret(words, trimmed);
  // Programs that are not interpreted count as successful.
  return status == -2 ? 0 : status;
}

int Mount(const std::string& source, const std::string& target, const std::string& fstype,
          unsigned long flags, const void* data) {
  (void)flags;
  (void)data;
  // Interpret does not know "mount", so this succeeds unless SetShellStatus gave "mount" a nonzero
  // status. Nothing is really mounted.
  if (RunShell("mount -t " + fstype + " " + source + " " + target) != 0) {
    errno = EIO;
    return -1;
  }
  return 0;
}

// Returns to the caller after logging, and ignores any status scripted for "reboot".
int Reboot(const std::string& reason) {
  ShellRecord& record = Record();
  std::lock_guard<std::mutex> lock(record.mu);
  record.commands.push_back("reboot " + reason);
  AppendRecord("shell", "reboot " + reason);
  return 0;
}

}  // namespace android_platform

namespace android_platform_testing {

std::vector<std::string> ShellCommands() {
  auto& record = android_platform::Record();
  std::lock_guard<std::mutex> lock(record.mu);
  return record.commands;
}

// Matches the first word of a command, so "mount" covers every mount whatever its arguments.
void SetShellStatus(const std::string& program, int status) {
  auto& record = android_platform::Record();
  std::lock_guard<std::mutex> lock(record.mu);
  record.statuses[program] = status;
}

void ResetShell() {
  auto& record = android_platform::Record();
  std::lock_guard<std::mutex> lock(record.mu);
  record.commands.clear();
  record.statuses.clear();
}

}  // namespace android_platform_testing
