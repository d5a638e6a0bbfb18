// An X server of the test's own (Xvfb), to take away while clients use it.
#pragma once

#include <sys/types.h>

#include <string>

namespace vortiq::testing {

class OwnDisplay {
 public:
  OwnDisplay();  // name() is empty when the server did not start
  ~OwnDisplay();
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":<number>"
  // Ends the server: every client's connection is lost.
  void take_away();

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Sets $DISPLAY for its lifetime, for clients that read it.
class DisplayVariable {
 public:
  explicit DisplayVariable(const std::string& name);
  ~DisplayVariable();

 private:
  std::string outer_;
};

}  // namespace vortiq::testing
