// Writes the fuzzers' seed corpora, each in <folder>/<target>/, from the tests' own fixtures and files.
//   vortiq_fuzz_seeds <folder>
#include "deb_fixture.hpp"
#include "integration/luascript/pe_fixture.hpp"
#include "vortiq/platform/zip/write.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace {

namespace fs = std::filesystem;

// Composes starting inputs for the fuzz targets and writes each as a file of its own in a folder
// named after its target. The seed functions build the bytes, partly from fixtures and partly by
// hand, in the layout the target takes apart: a selecting first byte, a NUL between two parts, a
// masked frame. They all write through one Corpus, which holds the root folder and a running
// number, and main calls them in turn around a scratch folder that it removes at the end.
class Corpus {
 public:
  explicit Corpus(fs::path root) : root_(std::move(root)) {}
  void write(const std::string& target, const std::string& bytes) {
    const fs::path dir = root_ / target;
    fs::create_directories(dir);
    // The number runs on across targets, so no two seeds share a name and a folder's numbers
    // needn't start at 0: pe_seeds takes 0 to 4, and the first package is seed-5.
    std::ofstream(dir / ("seed-" + std::to_string(count_++)), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // A plain literal turns into a string only up to its first NUL, so a seed with a NUL inside has
  // to be put together from std::string and '\0'.
  void write_all(const std::string& target, std::initializer_list<std::string> all) {
    for (const auto& bytes : all) write(target, bytes);
  }

 private:
  fs::path root_;
  int count_ = 0;
};

// A file that can't be opened gives an empty string, not an error.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A client's frame: final, masked with a fixed key.
std::string client_frame(unsigned char opcode, std::string_view payload, bool final = true) {
  std::string frame;
  // The top bit marks the last frame of a message: a text frame (opcode 1) starts with 0x81 when
  // final and 0x01 when more follows.
  frame += static_cast<char>((final ? 0x80 : 0) | opcode);
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    // 126 announces a two-byte length, high byte first: 300 bytes give 0xfe, 0x01, 0x2c. There is
    // no longer form here, so a payload may have at most 65535 bytes.
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  }
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(key, 4);
  // The key repeats after four bytes; the ping payload "p" (0x70) goes out as 0x62, being XORed
  // with 0x12.
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
  return frame;
}

void pe_seeds(Corpus& c) {
  namespace pe = vortiq::testing::pe;
  const pe::Strings strings{u"1.2.3.4", u"1.2", u"Jogo", u"jogo.exe"};
  const auto as_text = [](const pe::Bytes& b) { return std::string(b.begin(), b.end()); };
  // This table name is the one pe_version_fuzz queries. The resource is also written bare, below,
  // because that target parses its whole input as a resource too.
  const auto plain = pe::serialise(pe::version_info(u"040904b0", strings, {{0x0409, 0x04B0}}));
  c.write_all("pe_version_fuzz",
              {as_text(pe::image(plain)),
               as_text(pe::image(pe::serialise(pe::version_info(u"041604B0", strings, {{0x0416, 0x04B0}})))),
               as_text(pe::image(pe::serialise(pe::version_info(u"040904e4", strings, {})))),
               as_text(pe::image(plain, 3)), as_text(plain)});
}

void package_seeds(Corpus& c) {
  using vortiq::testing::deb_bytes;
  // debpackage_fuzz runs as vortiq 1.1.8: 1.1.9 is newer, and so is 1:0.1, since the epoch is
  // compared first. vortiq-tools is another package, whatever its version.
  c.write_all("debpackage_fuzz",
              {deb_bytes({.version = "1.1.9"}), deb_bytes({.version = "1:0.1"}),
               deb_bytes({.control_member = "control.tar"}), deb_bytes({.has_data = false}),
               deb_bytes({.package = "vortiq-tools", .version = "2.0"})});
  // The first byte's low bit picks the separator: \1 splits at NUL, \0 splits at \1. A string of
  // one NUL needs its length given, or it would be empty.
  c.write_all("debversion_fuzz", {std::string("\1") + "1.1.9" + '\0' + "1.1.8" + '\0' + "1.1.10",
                                  std::string("\1") + "1.2~rc1" + '\0' + "1.2" + '\0' + "1:0.1",
                                  std::string("\1") + "1.1.8-2" + '\0' + "1.1.8-10" + '\0' + "01.1.8",
                                  std::string("\0", 1) + "1.0a" + '\1' + "1.0+b1" + '\1' + "1.0\0"});
}

void zip_seeds(Corpus& c, const fs::path& scratch) {
  const fs::path folder = scratch / "tree";
  fs::create_directories(folder / "sub" / "deeper");
  // Each of these streams closes at the end of its statement, so the files are complete before
  // they are packed. The last one writes nothing and leaves an empty file.
  std::ofstream(folder / "main.lua") << "print('ok')\n";
  std::ofstream(folder / "sub" / "page.html") << "<html></html>";
  std::ofstream(folder / "sub" / "deeper" / "empty");
  // The archive lies beside the tree, not in it, so it can't be packed into itself. If packing
  // fails there is just no seed.
  if (vortiq::platform::zip::write_zip_stored(folder, scratch / "tree.zip")) {
    c.write("zip_extract_fuzz", file_text(scratch / "tree.zip"));
  }
}

void record_seeds(Corpus& c, const fs::path& tests) {
  const fs::path golden = tests / "records" / "profile" / "golden";
  for (const char* name : {"profile.json", "profile_input.json"}) {
    const std::string text = file_text(golden / name);
    c.write("profile_fuzz", text);
    // Exceptions are off: text that doesn't parse gives a discarded value, which is no object, so
    // the loop goes on with the next file.
    const auto profile = nlohmann::json::parse(text, nullptr, false);
    if (!profile.is_object()) continue;
    for (const auto& [list, target] :
         {std::pair{"actions", "action_fuzz"}, std::pair{"events", "trigger_fuzz"},
          std::pair{"widgets", "widget_fuzz"}}) {
      // `profile` is const, and operator[] on a const object must not be asked for a missing key.
      if (!profile.contains(list)) continue;
      for (const auto& element : profile[list]) c.write(target, element.dump());
    }
  }
  for (const char* name : {"profile_list.json", "profile_list_input.json"})
    c.write("profile_fuzz", file_text(golden / name));
  c.write("action_fuzz", file_text(tests / "records" / "action" / "golden" / "every_step.json"));
  c.write_all("trigger_fuzz", {R"({"id":"00000000-0000-4000-8000-000000000001","active":false,"target":[],)"
                               R"("filter":{"type":"hotkey","keys":["ControlLeft","KeyA"]}})"});
  const fs::path integrations = tests / "e2e" / "fixtures" / "integrations";
  // integration_fuzz picks its reader by the first byte: 0 here for a manifest, then \1 for a
  // deploy record and \2 for a store entry.
  for (const char* name : {"demo", "static", "broken"})
    c.write("integration_fuzz", std::string(1, '\0') + file_text(integrations / name / "manifest.json"));
  c.write_all("integration_fuzz", {"\1"
                                   R"({"managed_paths":["C:\\a","/b"],"deployed":true})",
                                   "\2"
                                   R"({"namespace":"obs","name":"OBS","description":"Cenas","version":3})"});
}

void text_seeds(Corpus& c) {
  c.write_all("keyname_fuzz", {"KeyA", "SemiColon", "Unknown", R"(["ControlLeft","KeyA",{"Unknown":17}])",
                               R"([{"F12":null},"Kp0"])"});
  c.write_all("textmacro_fuzz",
              {std::string("Olá ${nickname}, ${amount, 1} ${gift,presente}!") + '\0' +
                   R"([{"nickname":"Ana","amount":2.5},{"gift":null}])",
               std::string("${a}${b, x}$${c}${ d }") + '\0' + R"([{"a":true,"b":[1],"c":1e3}])"});
  // The NUL parts the path from what is joined to it. The four paths have a drive, a verbatim
  // prefix, a server share, and relative steps with . and .. in them.
  c.write_all("lua_path_fuzz", {std::string("C:\\Jogos\\jogo.exe") + '\0' + "..\\config.ini",
                                std::string("\\\\?\\C:\\a\\..\\b") + '\0' + "c",
                                std::string("\\\\server\\share\\x") + '\0' + "/abs",
                                std::string("./a/./b/../c/") + '\0' + "d.txt"});
  // The first frame is a ping, whose payload and time an answer must copy. The second carries an
  // id and nests its donation under message, payload, data, data, where the target looks for it.
  c.write_all(
      "livepix_frame_fuzz",
      {R"({"message":{"event":"ping","payload":{"n":1},"time":1700000000,"type":1}})",
       R"({"id":"c1","message":{"event":"notification:show","time":1700000000,"payload":{"data":{"data":)"
       R"({"amount":{"value":500,"currency":"BRL"},"author":"Ana","message":"oi"}}}}})"});
}

void socket_seeds(Corpus& c) {
  const std::string connect = "40/fuzz,", event = R"(42/fuzz,7["echo",{"a":1}])";
  c.write_all("socketio_packet_fuzz", {"40", "40/fuzz,{\"token\":\"x\"}", event, R"(43/fuzz,7[{"ok":true}])",
                                       "41/fuzz,", std::string("2") + '\x1e' + "4" + event + '\x1e' + "bAQID",
                                       R"(451-["x",{"_placeholder":true,"num":0}])"});
  // The event cut after ten characters goes out as a text frame that isn't final and a
  // continuation (opcode 0). The close frame comes last, with code 1000 as the bytes 0x03 0xe8.
  const std::string frames = client_frame(1, connect) + client_frame(1, "4" + event) + client_frame(1, "3") +
                             client_frame(9, "p") + client_frame(1, "4" + event.substr(0, 10), false) +
                             client_frame(0, event.substr(10)) + client_frame(8, "\x03\xe8");
  c.write_all("ws_frame_fuzz", {std::string("\x10\x04") + frames, std::string("\x01\x01") + frames});
  // The first byte goes with the kind of input: 0 with WebSocket frames, 1 with packets parted by
  // \x1e, 2 with HTTP requests. The short literals stay apart on purpose: "\12" would be a single
  // octal escape, and "\x1e3" a single hex one.
  c.write_all(
      "socketio_server_fuzz",
      {std::string(1, '\0') + frames, std::string(1, '\0') + client_frame(1, "2probe") + client_frame(1, "5"),
       "\1" + connect + '\x1e' + "4" + event,
       "\1"
       "2"
       "\x1e"
       "3"
       "\x1e"
       "6",
       "\2GET /socket.io/?EIO=4&transport=polling&sid=x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n",
       "\2GET /socket.io/?EIO=3&transport=polling HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: "
       "http://evil\r\n\r\n",
       "\2GET /socket.io/?EIO=4&transport=polling HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n"});
  // {port} is left for with_port to fill in. The third seed holds two requests for one connection,
  // the first asking for the last 500 bytes, the second for all from 69990 on.
  c.write_all("web_server_fuzz",
              {"GET /widgets/index.html?screen=2 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n",
               "GET /assets/big.bin HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nRange: bytes=100-199\r\n\r\n",
               "GET /assets/big.bin HTTP/1.1\r\nHost: localhost:{port}\r\nRange: bytes=-500\r\n\r\nHEAD "
               "/assets/big.bin HTTP/1.1\r\n"
               "Host: localhost:{port}\r\nRange: bytes=69990-\r\n\r\n",
               "GET /widgets/sub?x=1 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n",
               "GET /widgets/%2e%2e/secret.txt HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n",
               "GET /missing/a HTTP/1.0\r\nHost: [::1]:{port}\r\n\r\n"});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Corpus corpus(argv[1]);
  const fs::path tests = fs::path(VORTIQ_SOURCE_DIR) / "tests";
  // This lies among the target folders, so it has to go once zip_seeds has read its archive back.
  const fs::path scratch = fs::path(argv[1]) / ".scratch";
  fs::create_directories(scratch);
  pe_seeds(corpus);
  package_seeds(corpus);
  zip_seeds(corpus, scratch);
  record_seeds(corpus, tests);
  text_seeds(corpus);
  socket_seeds(corpus);
  fs::remove_all(scratch);
  return 0;
}
