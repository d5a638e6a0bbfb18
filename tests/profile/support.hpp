// Shared by the profile and asset tests: a temporary data folder, file helpers, and a stored profile that
// holds every kind of action step, trigger and widget.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace vortiq::testing {

// A fresh folder under the system's temporary folder, removed with its content at the end.
class TempFolder {
 public:
  // mkdtemp creates the folder and overwrites the six X characters in place with a unique suffix,
  // so it needs a writable string, and two test runs at the same time get different folders.
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vortiq-profile-XXXXXX").string();
    // A null result means no folder was made. Ending the process here keeps the tests from writing
    // to a path that does not exist.
    if (!::mkdtemp(pattern.data())) std::abort();
    // Taken only after mkdtemp, since the string holds the real name from then on and the X
    // pattern before.
    path_ = pattern;
  }
  ~TempFolder() {
    // With an error code, remove_all reports a failure instead of throwing. An exception leaving
    // the destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would own the same folder, and whichever object died first would delete it under the
  // other. Declaring these also leaves the class without implicit moves, so each folder has one
  // owner.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& file, const std::string& text) {
  // Missing parents are made first, because opening an output file does not create folders.
  // Folders that already exist are no error.
  std::filesystem::create_directories(file.parent_path());
  // Binary mode writes the bytes unchanged, and trunc replaces old content instead of leaving its
  // tail behind a shorter text. The stream closes on return, so a caller can read the file at
  // once.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const std::filesystem::path& file) {
  // A file that cannot be opened reads as an empty string, since the iterator over a failed stream
  // starts at its end.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A current-format profile file with every step kind (in every container method and with every execution
// setting), several triggers and the ten widget types; `asset` is the id its sound, icon and image name.
inline std::string every_kind_profile(const std::string& id, const std::string& asset) {
  // The id is spliced in without escaping, so it must not contain quotes or backslashes. The name
  // stays s.mp3 for the icon and the image too.
  const std::string ref = R"J({"name":"s.mp3","asset":")J" + asset + R"J("})J";
  // The J delimiter is needed because the text itself holds a parenthesis followed by a quote, in
  // rotate(3deg), which would end a plain raw string. Ids tie the parts together: the Widget step
  // targets the goal widget, the first trigger targets the first action, the second targets
  // nothing, and the third names the second action twice. The six Random weights match the six
  // instructions in number, so a step added there needs a weight as well.
  return R"J({"name":"Everything","description":"all kinds","id":")J" + id + R"J(","version":"2.1.0",
  "actions":[
    {"id":"10000000-0000-4000-8000-000000000001","name":"steps","icon":)J" +
         ref + R"J(,
     "instruction":{"e":{"repeat_count":2,"detach":true,"uncancel":false,"combo":{"t":"MaxCombo","c":3},
        "semaphore":{"channel":1,"return":true,"ec":["Less","Great"],"priority":2,"parallel_limit":4}},
       "i":{"t":"Container","c":{"execution_method":{"t":"Random","c":[1,2,3,4,5,6]},"instructions":[
         {"e":{"repeat_count":1},"i":{"t":"Sound","c":{"audio":)J" +
         ref + R"J(,"volume":80,"cut":[0.5,2]}}},
         {"e":{"repeat_count":1,"combo":{"t":"RepeatCombo"}},"i":{"t":"Keyboard","c":{"keys":["KeyA","ShiftLeft"],"duration":0.25}}},
         {"e":{"repeat_count":1},"i":{"t":"Command","c":{"command":"scene 2"}}},
         {"e":{"repeat_count":1},"i":{"t":"Webhook","c":{"url":"http://127.0.0.1:9/hook?x={nickname}"}}},
         {"e":{"repeat_count":1},"i":{"t":"Widget","c":{"event":{"t":"Add","c":5},"target":"20000000-0000-4000-8000-000000000003"}}},
         {"e":{"repeat_count":1},"i":{"t":"Delay","c":1.5}}]}}}},
    {"id":"10000000-0000-4000-8000-000000000002","name":"methods","icon":null,
     "instruction":{"e":{"repeat_count":1},"i":{"t":"Container","c":{"execution_method":{"t":"Parallel"},"instructions":[
       {"e":{"repeat_count":1},"i":{"t":"Container","c":{"execution_method":{"t":"FirstEnd"},"instructions":[]}}},
       {"e":{"repeat_count":1},"i":{"t":"Container","c":{"execution_method":{"t":"Sequence"},"instructions":[]}}}]}}}}
  ],
  "events":[
    {"id":"30000000-0000-4000-8000-000000000001","active":true,"target":["10000000-0000-4000-8000-000000000001"],
     "filter":{"type":"tiktok","sub_type":"gift","gift":5655,"amount":{"min":1,"max":10}}},
    {"id":"30000000-0000-4000-8000-000000000002","active":false,"target":[],
     "filter":{"type":"pix","sub_type":null,"message":"oi","amount":{"min":10,"max":10}}},
    {"id":"30000000-0000-4000-8000-000000000003","active":true,
     "target":["10000000-0000-4000-8000-000000000002","10000000-0000-4000-8000-000000000002"],
     "filter":{"type":"keyboard","sub_type":"hotkey","keys":["KeyB"]}}
  ],
  "widgets":[
    {"type":"best_gift","name":"w1","id":"20000000-0000-4000-8000-000000000001","screen":0},
    {"type":"game_overlay","name":"w2","id":"20000000-0000-4000-8000-000000000002","screen":1},
    {"type":"goal","name":"w3","id":"20000000-0000-4000-8000-000000000003","screen":0},
    {"type":"image","name":"w4","id":"20000000-0000-4000-8000-000000000004",
     "setup":{"settings":{"fit":"cover"},"assets":{"image":)J" +
         ref + R"J(}}},
    {"type":"table","name":"w5","id":"20000000-0000-4000-8000-000000000005"},
    {"type":"table2","name":"w6","id":"20000000-0000-4000-8000-000000000006"},
    {"type":"text","name":"w7","id":"20000000-0000-4000-8000-000000000007",
     "bounds":{"isLocked":true,"isVisible":false,"fliped":true,"transform":"rotate(3deg)","width":300,"height":50,"x":10,"y":20,"scale":1.5}},
    {"type":"timer","name":"w8","id":"20000000-0000-4000-8000-000000000008"},
    {"type":"video","name":"w9","id":"20000000-0000-4000-8000-000000000009"},
    {"type":"x1","name":"w10","id":"20000000-0000-4000-8000-000000000010","screen":6}
  ]})J";
}

}  // namespace vortiq::testing
