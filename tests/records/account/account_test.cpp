/*
 * Feeds JSON texts to the account readers and compares either the values they return or the exact
 * wording and position of their errors, then checks how two of those records are written. The
 * table test reduces each reader to a function from text to outcome, so that readers of different
 * record types fit in one list. The later tests follow a record outwards: the version answer to
 * its JSON text, and the credentials to a file on disk whose mode and content are read back. They
 * share no state; the file test clears its own directory before and after use.
 */
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "vortiq/json/read.hpp"
#include "vortiq/records/account/account.hpp"

namespace json = vortiq::json;
using namespace vortiq::records::account;

namespace {

// The record type disappears here: success becomes "ok" and failure the full error text with its
// position, so one string comparison covers both.
template <class F>
std::function<std::string(std::string_view)> outcome_of(F read) {
  return [read](std::string_view text) {
    auto v = json::from_text(text, read);
    return v ? std::string("ok") : v.error().text();
  };
}

TEST(AccountRecords, ReadingRules) {
  const auto auth = outcome_of(deserialize_auth);
  const auto claims = outcome_of(deserialize_claims);
  const auto token = outcome_of(deserialize_token_response);
  const auto api_error = outcome_of(deserialize_api_error_response);
  const auto version = outcome_of(deserialize_response_data);
  struct Case {
    // Points at one of the functions above, which must outlive the table; rows for the same reader
    // share it.
    const std::function<std::string(std::string_view)>* read;
    std::string text;
    std::string outcome;
  };
  // Columns count from 1 and name the last character consumed when the error was found. In the
  // duplicate `email` row the first member and its comma fill columns 1 to 17, so the second key
  // ends at 24. A missing field is noticed only at the closing brace, hence column 12 for the 12
  // characters of {"sub":"u1"}.
  const Case cases[] = {
      {&auth, "{}", "ok"},
      {&auth, R"({"refresh_token":null})", "ok"},
      {&auth, R"({"email":"a@b.c","email":"d@e.f"})", "duplicate field `email` at line 1 column 24"},
      {&auth, R"({"email":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {&auth, R"([null,null,"tok"])", "ok"},
      {&auth, R"([null,null])", "invalid length 2, expected struct Auth with 3 elements at line 1 column 11"},
      {&auth, R"([null,null,null,null])", "trailing characters at line 1 column 17"},
      {&auth, "null", "invalid type: null, expected struct Auth at line 1 column 4"},
      {&auth, "{} {}", "trailing characters at line 1 column 4"},
      {&claims, R"({"sub":"u1","iat":1,"exp":1700000000,"roles":["a"]})", "ok"},
      {&claims, R"({"sub":"u1"})", "missing field `exp` at line 1 column 12"},
      {&claims, R"({"exp":1700000000.5})",
       "invalid type: floating point `1700000000.5`, expected u64 at line 1 column 19"},
      {&claims, R"({"exp":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
      {&claims, R"("x")", R"(invalid type: string "x", expected struct Claims at line 1 column 3)"},
      {&token, R"({"access_token":"a","expires_in":300,"token_type":"Bearer"})", "ok"},
      {&token, R"({"access_token":"a","refresh_token":null,"expires_in":300,"token_type":"Bearer"})", "ok"},
      {&token, R"({"access_token":"a"})", "missing field `expires_in` at line 1 column 20"},
      {&token, R"({"access_token":"a","expires_in":"300","token_type":"B"})",
       R"(invalid type: string "300", expected u64 at line 1 column 38)"},
      {&token, R"(["a",null,300])",
       "invalid length 3, expected struct TokenResponse with 4 elements at line 1 column 14"},
      {&api_error, R"({"error":"invalid_grant","error_description":"Account is disabled"})", "ok"},
      {&api_error, R"({"error":"invalid_grant"})", "missing field `error_description` at line 1 column 25"},
      {&api_error, "[]",
       "invalid length 0, expected struct ApiErrorResponse with 2 elements at line 1 column 2"},
      {&version, R"({"latest":"1.2.0","notes":"x"})", "ok"},
      {&version, R"({"latest":"1.2.0"}{"latest":"1.3.0"})", "trailing characters at line 1 column 19"},
      {&version, "[]", "invalid length 0, expected struct ResponseData with 1 element at line 1 column 2"},
      {&version, "true", "invalid type: boolean `true`, expected struct ResponseData at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ((*c.read)(c.text), c.outcome) << c.text;
}

TEST(AccountRecords, ValuesRead) {
  auto a = json::from_text(R"({"email":"a@b.c","password":"pw","other":1})", deserialize_auth);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->email, "a@b.c");
  EXPECT_EQ(a->password, "pw");
  EXPECT_EQ(a->refresh_token, std::nullopt);
  auto t = json::from_text(R"({"token_type":"Bearer","expires_in":300,"access_token":"x"})",
                           deserialize_token_response);
  ASSERT_TRUE(t);
  // An absent optional member reads as nullopt, just as an explicit null is accepted in the table
  // above.
  EXPECT_EQ(t->refresh_token, std::nullopt);
  EXPECT_EQ(t->expires_in, 300u);
  EXPECT_EQ(json::from_text(R"({"exp":1700000000})", deserialize_claims)->exp, 1700000000u);
}

TEST(AccountRecords, VersionAnswerIsSentWithLatestAlone) {
  auto v = json::from_text(R"({"notes":"x","latest":"1.2.0"})", deserialize_response_data);
  ASSERT_TRUE(v);
  EXPECT_EQ(response_data_to_json_text(*v), R"({"latest":"1.2.0"})");
}

TEST(AccountRecords, OnlyTheRefreshTokenIsStored) {
  Auth from_password{"a@b.c", "segredo", "tok-123"};
  // Email and password are set in the record but must not reach the file text.
  EXPECT_EQ(auth_to_file_text(from_password), "{\n  \"refresh_token\": \"tok-123\"\n}");
  // Without a token the key stays, with null as its value.
  EXPECT_EQ(auth_to_file_text(Auth{}), "{\n  \"refresh_token\": null\n}");
}

TEST(AccountRecords, CredentialsFileIsOwnerOnlyAndReadsBack) {
  const auto dir = std::filesystem::path(testing::TempDir()) / "vortiq_auth_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto file = dir / "credentials.json";
  {
    // The inner block closes the stream, so the old content is on disk before the file is
    // replaced.
    std::ofstream old(file);
    old << R"({"email":"a@b.c","password":"segredo"})";
  }
  // Starting from a file that others can read shows that writing tightens an existing mode: 0644 &
  // 0077 leaves 0044, which the check below would refuse.
  std::filesystem::permissions(file, std::filesystem::perms(0644));

  ASSERT_TRUE(write_auth_file(file, Auth{"a@b.c", "segredo", "tok-123"}));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(st.st_mode & 0600, 0600u);

  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  auto back = json::from_text(text.str(), deserialize_auth);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->refresh_token, "tok-123");
  // The old file held both of these, so their absence shows that its content was replaced and not
  // merged.
  EXPECT_EQ(back->email, std::nullopt);
  EXPECT_EQ(back->password, std::nullopt);

  // The parent directory does not exist; the write reports failure.
  EXPECT_FALSE(write_auth_file(dir / "missing" / "credentials.json", Auth{}));
  std::filesystem::remove_all(dir);
}

}  // namespace
