// Writes the fuzzer's seed corpus: the PE fixtures of the script host's tests.
#include "integration/luascript/pe_fixture.hpp"

#include <fstream>
#include <string>

// Builds version resources in memory and writes them, most wrapped in a PE image, into the folder
// named by the first argument, which must already exist because opening a stream creates no
// directories.
int main(int argc, char** argv) {
  namespace pe = vortiq::testing::pe;
  if (argc < 2) return 2;
  const std::string dir = argv[1];
  auto write = [&](const std::string& name, const pe::Bytes& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  const pe::Strings strings{u"1.2.3.4", u"1.2", u"Jogo", u"jogo.exe"};
  // Kept because three seeds share these bytes: plain.exe, icon.exe and the unwrapped
  // resource.bin.
  const auto plain = pe::serialise(pe::version_info(u"040904b0", strings, {{0x0409, 0x04B0}}));
  write("plain.exe", pe::image(plain));
  write("listed.exe", pe::image(pe::serialise(pe::version_info(u"041604B0", strings, {{0x0416, 0x04B0}}))));
  // The empty pair list leaves 040904e4 without a matching translation entry.
  write("no-translation.exe", pe::image(pe::serialise(pe::version_info(u"040904e4", strings, {}))));
  write("icon.exe", pe::image(plain, 3));
  write("resource.bin", plain);
  return 0;
}
