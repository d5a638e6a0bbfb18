// Captures of standard output and standard error that wait for the diagnostic writer: every line printed
// before the capture ends is in it, and none printed before it began.
#pragma once

#include "vortiq/base/diag/diag.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace vortiq::testing {

// The lines queued so far written; a file never blocks, so the wait ends as soon as they are.
inline void settle_diagnostics() {
  std::fflush(nullptr);
  diag::flush(std::chrono::seconds(20));
}

// GoogleTest's captures, settled at both ends.
inline void capture_stdout() {
  settle_diagnostics();
  ::testing::internal::CaptureStdout();
}
inline void capture_stderr() {
  settle_diagnostics();
  ::testing::internal::CaptureStderr();
}
inline std::string captured_stdout() {
  settle_diagnostics();
  return ::testing::internal::GetCapturedStdout();
}
inline std::string captured_stderr() {
  settle_diagnostics();
  return ::testing::internal::GetCapturedStderr();
}

// Standard output redirected to a temporary file for the life of the capture.
class StdoutCapture {
 public:
  StdoutCapture() : file_(std::tmpfile()) {
    settle_diagnostics();
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(file_), STDOUT_FILENO);
  }
  ~StdoutCapture() {
    restore();
    std::fclose(file_);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything printed so far, with the capture ended.
  std::string finish() {
    restore();
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
    return text;
  }
  // The same, cut into lines (a last line without its line feed counts too).
  std::vector<std::string> finish_lines() {
    const std::string text = finish();
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return lines;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    settle_diagnostics();
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

}  // namespace vortiq::testing
