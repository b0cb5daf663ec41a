// A per-test file that receives the Android log stand-in's copy of the lines a death
// test's child logs (the stand-in appends each line to the file named by PLATFORM_LOG_FILE),
// so the parent can check what the dying child logged below FATAL: test runs leave the
// base library's standard-error copy of those lines out. The child sets PLATFORM_LOG_FILE
// to path() inside the death statement. For death tests in the "fast" (fork) style, where
// the child shares the parent's object; one test thread.
#ifndef TESTING_CHILD_LOG_H_
#define TESTING_CHILD_LOG_H_

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace base_testing {

class ChildLog {
 public:
  ChildLog() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = ::testing::TempDir() + "child_log_" + info->test_suite_name() + "_" + info->name() +
            "_" + std::to_string(getpid()) + ".log";
    std::remove(path_.c_str());
  }
  ~ChildLog() { std::remove(path_.c_str()); }
  ChildLog(const ChildLog&) = delete;
  ChildLog& operator=(const ChildLog&) = delete;

  const std::string& path() const { return path_; }
  // Everything written to the file so far.
  std::string Read() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
};

}  // namespace base_testing

#endif  // TESTING_CHILD_LOG_H_
