/*
 * Tests URL handling: validate_http_url against Node's URL parser and fixed cases, plus the parts
 * exposed by parse_url and the bytes produced by form_urlencode. run_command runs a Node reference
 * script and captures its stdout. The test parses that output as a JSON array of cases with input
 * and href, where a null href means our code must reject the input. The other tests pin the
 * normalised form, the two failure messages, and the component split.
 */
#include "net/url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tarv::net {
namespace {

// Reads all of a shell command's stdout through popen in 64 KiB chunks. status receives pclose's
// wait status, which is 0 for a clean exit, or -1 with empty output if popen failed.
std::string run_command(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    status = -1;
    return out;
  }
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  status = pclose(pipe);
  return out;
}

// Our serialisation must equal Node's href for every http(s) input it accepts,
// and we must reject exactly the inputs it rejects or gives another scheme.
TEST(UrlDifferential, MatchesNodeUrl) {
  int status = 0;
  std::string script = std::string(TARV_SOURCE_DIR) + "/tests/unit/net/url_reference.mjs";
  // The script path is single-quoted so that a source directory containing spaces still reaches
  // node as one argument.
  std::string text = run_command("node '" + script + "'", status);
  ASSERT_EQ(status, 0) << "node must be installed to run the URL reference";
  Json cases;
  ASSERT_TRUE(parse_json(text, cases));
  ASSERT_TRUE(cases.is_array());
  // Requiring at least 500 cases makes a broken script that prints a short list fail.
  ASSERT_GE(cases.size(), 500u);
  std::size_t accepted = 0, mismatches = 0;
  for (const auto& c : cases) {
    std::string input = c["input"].get<std::string>();
    auto ours = validate_http_url(input);
    // A null href means Node rejected the input or gave another scheme, so validate_http_url must
    // fail. Otherwise it must succeed with exactly Node's href.
    if (c["href"].is_null()) {
      if (ours) {
        ++mismatches;
        ADD_FAILURE() << "accepted what Node rejects: " << to_compact(c["input"]) << " -> " << *ours;
      }
    } else {
      ++accepted;
      std::string expected = c["href"].get<std::string>();
      if (!ours || *ours != expected) {
        ++mismatches;
        ADD_FAILURE() << "input " << to_compact(c["input"]) << ": node " << expected << ", ours "
                      << (ours ? *ours : ours.error().message);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // The list must exercise both sides.
  EXPECT_GT(accepted, 200u);
  // At least 200 accepted and more than 100 rejected inputs, so that neither side goes untested.
  EXPECT_GT(cases.size() - accepted, 100u);
}

TEST(ValidateHttpUrl, NormalisesAndNamesTheFailure) {
  struct Case {
    const char* input;
    const char* expected;  // nullptr: failure
    const char* message;
  };
  const Case cases[] = {
      {"  HTTPS://Example.COM  ", "https://example.com/", nullptr},
      {"HTTP://WWW.EXAMPLE.COM:80", "http://www.example.com/", nullptr},
      {"\u3000https://a.b/x y\u2003", "https://a.b/x%20y", nullptr},
      {"ftp://example.com/", nullptr, "Only HTTP(S) URLs are allowed"},
      {"mailto:someone@example.com", nullptr, "Only HTTP(S) URLs are allowed"},
      {"example.com", nullptr, "Invalid URL format"},
      {"", nullptr, "Invalid URL format"},
      {"   ", nullptr, "Invalid URL format"},
      {"http://", nullptr, "Invalid URL format"},
      {"ftp://[zz]/", nullptr, "Invalid URL format"},
  };
  for (const auto& c : cases) {
    auto r = validate_http_url(c.input);
    if (c.expected) {
      ASSERT_TRUE(r) << c.input;
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error().code, "VALIDATION_ERROR");
      EXPECT_EQ(r.error().message, c.message) << c.input;
      EXPECT_FALSE(r.error().details.has_value());
    }
  }
}

TEST(ParseUrl, ExposesTheParts) {
  // The host keeps its brackets and is lowercased. The path is split into segments without
  // slashes, and query and fragment lose their ? and #.
  auto url = parse_url("https://u:p@[2001:DB8::1]:8443/a/b?q#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "p");
  EXPECT_EQ(url->host, "[2001:db8::1]");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(url->query, "q");
  EXPECT_EQ(url->fragment, "f");
}

// Letters, digits and *-._ pass unchanged and a space becomes +. Every other byte becomes %XX in
// upper case, so ü encodes as its two UTF-8 bytes, and ~, ! and NUL are escaped too.
TEST(FormUrlencode, ByteSerializer) {
  EXPECT_EQ(form_urlencode(""), "");
  EXPECT_EQ(form_urlencode("aZ09*-._"), "aZ09*-._");
  EXPECT_EQ(form_urlencode("a b+c"), "a+b%2Bc");
  EXPECT_EQ(form_urlencode("https://probe.example/generate_204"), "https%3A%2F%2Fprobe.example%2Fgenerate_204");
  EXPECT_EQ(form_urlencode("ü~!"), "%C3%BC%7E%21");
  EXPECT_EQ(form_urlencode(std::string("\0\n", 2)), "%00%0A");
}

}  // namespace
}  // namespace tarv::net
