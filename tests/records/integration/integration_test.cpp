#include <functional>

#include <gtest/gtest.h>

#include "vortiq/json/read.hpp"
#include "vortiq/records/integration/integration.hpp"

namespace json = vortiq::json;
using namespace vortiq::records::integration;

namespace {

constexpr std::string_view manifest_head =
    R"("namespace":"obs","name":"OBS","description":"Cenas","version":3)";

std::string manifest(std::string_view rest) {
  return "{" + std::string(manifest_head) + std::string(rest) + "}";
}

TEST(Manifest, ReadingRules) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      {manifest(R"(,"dependencies":[],"optional_dependencies":[])"), "ok"},
      {manifest(
           R"(,"dependencies":[],"optional_dependencies":[],"flags":["dependency"],"client_version":null,"x":{})"),
       "ok"},
      {manifest(R"(,"dependencies":[])"), "missing field `optional_dependencies`"},
      {R"({"name":"OBS"})", "missing field `namespace`"},
      {R"({"namespace":"obs","name":"O","description":"","version":3.0,"dependencies":[],"optional_dependencies":[]})",
       "invalid type: floating point `3.0`, expected u64"},
      {R"({"namespace":"obs","name":"O","description":"","version":"3","dependencies":[],"optional_dependencies":[]})",
       R"(invalid type: string "3", expected u64)"},
      {R"({"namespace":"obs","name":"O","description":"","version":-1,"dependencies":[],"optional_dependencies":[]})",
       "invalid value: integer `-1`, expected u64"},
      {manifest(R"(,"dependencies":null,"optional_dependencies":[])"),
       "invalid type: null, expected a sequence"},
      {manifest(R"(,"dependencies":[1],"optional_dependencies":[])"),
       "invalid type: integer `1`, expected a string"},
      {manifest(R"(,"dependencies":[],"optional_dependencies":[],"flags":null)"),
       "invalid type: null, expected a sequence"},
      {manifest(R"(,"name":"again","dependencies":[],"optional_dependencies":[])"), "duplicate field `name`"},
      {R"(["obs","OBS","","3",[],[],[],null])", R"(invalid type: string "3", expected u64)"},
      {R"(["obs","OBS","",3,[],[],[],null])", "ok"},
      {R"(["obs","OBS","",3,[],[],[]])", "invalid length 7, expected struct Manifest with 8 elements"},
      {R"(["obs","OBS","",3,[],[],[],null,1])", "trailing characters"},
      {"5", "invalid type: integer `5`, expected struct Manifest"},
  };
  for (const auto& c : cases) {
    auto m = json::from_text(c.text, deserialize_manifest);
    EXPECT_EQ(m ? "ok" : m.error().message(), c.outcome) << c.text;
    if (!m) {
      EXPECT_NE(m.error().position(), std::nullopt) << c.text;
    }
  }
}

TEST(Manifest, SetsCollapseAndClientVersionIsAlwaysWritten) {
  auto m = json::from_text(
      manifest(R"(,"dependencies":["a","a","b"],"optional_dependencies":[],"client_version":null)"),
      deserialize_manifest);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->dependencies, (NameSet{"a", "b"}));
  EXPECT_TRUE(m->flags.empty());
  EXPECT_EQ(m->client_version, std::nullopt);
  const auto text = manifest_to_json_text(*m);
  EXPECT_TRUE(text.starts_with(
      R"({"namespace":"obs","name":"OBS","description":"Cenas","version":3,"dependencies":[)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"(],"optional_dependencies":[],"flags":[],"client_version":null})")) << text;
  auto back = json::from_text(text, deserialize_manifest);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dependencies, m->dependencies);

  m->client_version = "1.1.8";
  m->flags = {"dependency"};
  EXPECT_TRUE(manifest_to_json_text(*m).ends_with(R"("flags":["dependency"],"client_version":"1.1.8"})"));
}

TEST(DeployConfig, ReadingRules) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      {R"({"managed_paths":["C:\\a","/b","/b"],"deployed":true})", "ok"},
      {R"([null,[],false])", "ok"},
      {R"(["v2",["/x"],true])", "ok"},
      {R"({"deployed":"true","managed_paths":[]})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"checked_version":"v1"})", "missing field `managed_paths`"},
      {R"({"managed_paths":[]})", "missing field `deployed`"},
      {R"({"managed_paths":[5],"deployed":false})", "invalid type: integer `5`, expected a string"},
      {R"([[],false])", R"(invalid type: sequence, expected a string)"},
      {R"([null,[]])", "invalid length 2, expected struct DeployConfig with 3 elements"},
      {"null", "invalid type: null, expected struct DeployConfig"},
  };
  for (const auto& c : cases) {
    auto d = json::from_text(c.text, deserialize_deploy_config);
    EXPECT_EQ(d ? "ok" : d.error().message(), c.outcome) << c.text;
  }
  auto d =
      json::from_text(R"({"deployed":true,"managed_paths":["/b","/a","/b"]})", deserialize_deploy_config);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->checked_version, std::nullopt);
  EXPECT_EQ(d->managed_paths, (std::vector<std::filesystem::path>{"/b", "/a", "/b"}));
}

TEST(DeployConfig, WrittenInFieldOrder) {
  DeployConfig d{std::nullopt, {R"(C:\games\mod.dll)", "/opt/x"}, true};
  EXPECT_EQ(*deploy_config_to_json_text(d, json::Style::pretty),
            "{\n"
            "  \"checked_version\": null,\n"
            "  \"managed_paths\": [\n"
            "    \"C:\\\\games\\\\mod.dll\",\n"
            "    \"/opt/x\"\n"
            "  ],\n"
            "  \"deployed\": true\n"
            "}");
  EXPECT_EQ(*deploy_config_to_json_text(d, json::Style::compact),
            R"({"checked_version":null,"managed_paths":["C:\\games\\mod.dll","/opt/x"],"deployed":true})");
  EXPECT_EQ(*deploy_config_to_json_text(DeployConfig{"v3", {}, false}, json::Style::pretty),
            "{\n  \"checked_version\": \"v3\",\n  \"managed_paths\": [],\n  \"deployed\": false\n}");
  d.managed_paths.push_back("bad\xFF");
  auto bad = deploy_config_to_json_text(d, json::Style::compact);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "path contains invalid UTF-8 characters");
}

TEST(IntegrationData, ReadFromTheStoreAnswer) {
  struct Case {
    nlohmann::json value;
    std::string outcome;
  };
  const Case cases[] = {
      {{{"filename", "obs.zip"},
        {"version", 4},
        {"namespace", "obs"},
        {"dependencies", {"lib"}},
        {"size", 10}},
       "ok"},
      {{{"namespace", "obs"}, {"dependencies", nlohmann::json::array()}}, "missing field `filename`"},
      {{{"filename", "obs.zip"}, {"version", 4}, {"namespace", "obs"}}, "missing field `dependencies`"},
      {nlohmann::json::array({"obs.zip", 4, "obs", nlohmann::json::array()}), "ok"},
      {nlohmann::json::array({"obs.zip", 4, "obs"}),
       "invalid length 3, expected struct IntegrationData with 4 elements"},
      {nlohmann::json::array({"obs.zip", 4, "obs", nlohmann::json::array(), 1}),
       "invalid length 5, expected fewer elements in array"},
      {"obs", R"(invalid type: string "obs", expected struct IntegrationData)"},
  };
  for (const auto& c : cases) {
    auto d = json::from_value(nlohmann::json(c.value), deserialize_integration_data);
    EXPECT_EQ(d ? "ok" : d.error().text(), c.outcome) << c.value.dump();
  }
}

TEST(IntegrationStatus, BusyStatesAsTheFrontEndReadsThem) {
  const auto id = *json::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  const auto other = *json::Uuid::parse("00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(integration_status_to_json_text(IntegrationStatus{}),
            R"({"busy":{"t":"Standby"},"deployed":null})");
  EXPECT_EQ(
      integration_status_to_json_text(IntegrationStatus{Deploying{{id, "obs"}}, false}),
      R"({"busy":{"t":"Deploying","c":["67e55044-10b1-426f-9247-bb680e5fe0c8","obs"]},"deployed":false})");
  EXPECT_EQ(
      integration_status_to_json_text(IntegrationStatus{Updating{{id, "lib"}}, true}),
      R"({"busy":{"t":"Updating","c":["67e55044-10b1-426f-9247-bb680e5fe0c8","lib"]},"deployed":true})");
  EXPECT_EQ(
      integration_status_to_json_text(IntegrationStatus{Uninstalling{{id, "obs"}}, std::nullopt}),
      R"({"busy":{"t":"Uninstalling","c":["67e55044-10b1-426f-9247-bb680e5fe0c8","obs"]},"deployed":null})");
  EXPECT_EQ(integration_status_to_json_text(IntegrationStatus{Executing{}, std::nullopt}),
            R"({"busy":{"t":"Executing","c":[]},"deployed":null})");

  // Two pairs: the order is the set's own, so compare the members.
  auto text =
      integration_status_to_json_text(IntegrationStatus{Executing{{{"obs", id}, {"lib", other}}}, true});
  auto v = nlohmann::json::parse(text);
  EXPECT_EQ(v["busy"]["t"], "Executing");
  ASSERT_EQ(v["busy"]["c"].size(), 2u);
  for (const auto& pair : v["busy"]["c"]) {
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_TRUE(pair == nlohmann::json({"obs", id.to_string()}) ||
                pair == nlohmann::json({"lib", other.to_string()}))
        << pair.dump();
  }
  EXPECT_TRUE(text.starts_with(R"({"busy":)"));
}

}  // namespace
