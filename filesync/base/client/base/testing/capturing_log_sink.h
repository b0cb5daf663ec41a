// A LogSink for tests: installs itself on construction, keeps every line with its
// severity, and uninstalls itself (the logger only holds a weak reference) when dropped.
#ifndef FILESYNC_BASE_CLIENT_BASE_TESTING_CAPTURING_LOG_SINK_H_
#define FILESYNC_BASE_CLIENT_BASE_TESTING_CAPTURING_LOG_SINK_H_

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/logger.h"

namespace vasko {

class CapturingLogSink : public LogSink {
 public:
  struct Line {
    int32_t severity;
    std::string text;
  };

  // Makes a sink and installs it; the returned pointer is the only owner.
  static std::shared_ptr<CapturingLogSink> Install() {
    auto sink = std::make_shared<CapturingLogSink>();
    Logger::SetSink(sink);
    return sink;
  }

  void Write(int32_t severity, std::unique_ptr<char[]> message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({severity, message.get()});
  }

  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // The texts of all lines, with the "[thread id] " prefix and site cut off up to and
  // including the first blank after the bracket.
  std::vector<std::string> Messages() const;

  // True when some line's text contains `fragment`.
  bool Contains(const std::string& fragment) const {
    for (const Line& line : lines()) {
      if (line.text.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// The message part of a line: the text after the prefix "[tid] site " (or "[tid] ").
inline std::string MessageOf(const std::string& line, bool has_site = true) {
  size_t pos = line.find("] ");
  if (pos == std::string::npos) return line;
  pos += 2;
  if (has_site) {
    const size_t blank = line.find(' ', pos);
    if (blank == std::string::npos) return std::string();
    pos = blank + 1;
  }
  return line.substr(pos);
}

inline std::vector<std::string> CapturingLogSink::Messages() const {
  std::vector<std::string> messages;
  for (const Line& line : lines()) messages.push_back(MessageOf(line.text));
  return messages;
}

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_TESTING_CAPTURING_LOG_SINK_H_
