// What the service tests share: a fresh folder per test for the service's files, no proxy from the
// environment between the service and its loopback stand-ins, and small helpers on tasks and files.
#pragma once

#include "../rt/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include <unistd.h>

namespace vortiq::testing {

template <class T>
T run(rt::Task<T> task) {
  return rt::testing::run_task(rt::io(), std::move(task));
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// dir_ is "<temp>/vortiq-<prefix>-<pid>-<test>", made empty before each test and removed after it.
class ServiceFolderTest : public ::testing::Test {
 protected:
  explicit ServiceFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
    dir_ = std::filesystem::temp_directory_path() /
           ("vortiq-" + prefix_ + "-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

}  // namespace vortiq::testing
