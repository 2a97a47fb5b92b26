/*
 * Checks how compressed front-end files built into the program are looked up, decompressed and
 * served to the web view. Fixture builds a small path-sorted table of brotli-compressed entries.
 * find_asset matches a path exactly and load_asset also decompresses it. resolve_asset_request
 * turns a URL path into an entry name, bytes and MIME type, falling back to the entry page when no
 * usable file matches. The last two tests run the same calls over the real table from
 * embedded_assets().
 */
#include "platform/webview/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tarv::platform::webview {
namespace {

// Compresses at quality 5 into a buffer sized by BrotliEncoderMaxCompressedSize plus 16 spare
// bytes. size goes in as the capacity and comes back as the number of bytes written, which the
// resize then keeps. A failed encode shows up as a test failure, not an exception.
std::string brotli(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

const std::string kIndex = "<!doctype html><html><body>entry</body></html>";
const std::string kCss = "body{color:red}";
const std::string kJs = "export const x = 1;";

// A small table in the generator's form: compressed, sorted by path.
struct Fixture {
  std::vector<std::pair<std::string, std::string>> files;  // path, compressed
  std::vector<AssetEntry> entries;
  EmbeddedAssetTable table;

  // By default this also adds /settings.html with bytes that are not a brotli stream, so a
  // standard table holds one entry that exists but cannot be decompressed. Sorting the pairs
  // compares the path first. entries and table are filled only once files is final, so any later
  // change to files needs the same rebuild by hand.
  explicit Fixture(std::vector<std::pair<std::string, std::string>> plain, bool corrupt_settings = true) {
    for (auto& [path, text] : plain) files.emplace_back(path, brotli(text));
    if (corrupt_settings) files.emplace_back("/settings.html", std::string("\x1b\x7f not brotli", 13));
    std::sort(files.begin(), files.end());
    for (auto& [path, data] : files) entries.push_back(AssetEntry{path, data});
    table.entries = entries;
  }
};

Fixture standard() {
  return Fixture({{"/index.html", kIndex},
                  {"/assets/index-Civ3m2R5.css", kCss},
                  {"/assets/index-BnGftI0P.js", kJs},
                  {"/assets/fa-solid-900-AbCdEf12.woff2", std::string("wOF2\0\1\0\0rest", 12)},
                  {"/assets/flag-es-ga-12345678.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
                  {"/assets/data-1a2b3c4d.json", "{\"a\":1}"},
                  {"/about/index.html", "<!DOCTYPE html><p>about</p>"}});
}

// Entry names drop the leading slash. Paths with no usable file, the root and the empty path
// included, answer with index.html. about resolves to its own index with or without a trailing
// slash. Percent escapes are decoded before lookup, so %2D reaches the hyphenated CSS file. Lookup
// is case-sensitive, so the upper-case path falls back.
TEST(AssetRequest, ResolvesLikeThePageExpects) {
  const auto f = standard();
  struct Case {
    const char* url_path;
    const char* entry;
    const char* mime;
  };
  const Case cases[] = {
      {"/", "index.html", "text/html"},
      {"", "index.html", "text/html"},
      {"/nodes", "index.html", "text/html"},
      {"/settings/", "index.html", "text/html"},  // its own entry is corrupt: counts as absent
      {"/assets/index-Civ3m2R5.css", "assets/index-Civ3m2R5.css", "text/css"},
      {"/assets/index%2DCiv3m2R5.css", "assets/index-Civ3m2R5.css", "text/css"},
      {"/ASSETS/INDEX-CIV3M2R5.CSS", "index.html", "text/html"},
      {"/assets/index-BnGftI0P.js", "assets/index-BnGftI0P.js", "text/javascript"},
      {"/assets/fa-solid-900-AbCdEf12.woff2", "assets/fa-solid-900-AbCdEf12.woff2", "font/woff2"},
      {"/assets/flag-es-ga-12345678.svg", "assets/flag-es-ga-12345678.svg", "image/svg+xml"},
      {"/assets/data-1a2b3c4d.json", "assets/data-1a2b3c4d.json", "application/json"},
      {"/about", "about/index.html", "text/html"},
      {"/about/", "about/index.html", "text/html"},
      {"/assets/../index.html", "index.html", "text/html"},
      {"/%FF%FE", "index.html", "text/html"},
  };
  for (const auto& c : cases) {
    const auto r = resolve_asset_request(f.table, c.url_path);
    ASSERT_TRUE(r.has_value()) << c.url_path;
    EXPECT_EQ(r->entry, c.entry) << c.url_path;
    EXPECT_EQ(r->mime_type, c.mime) << c.url_path;
  }
  // The bytes returned are decompressed: the CSS path gives kCss back, and the fallback for an
  // unknown route gives the whole entry page.
  EXPECT_EQ(resolve_asset_request(f.table, "/assets/index-Civ3m2R5.css")->bytes, kCss);
  EXPECT_EQ(resolve_asset_request(f.table, "/nodes")->bytes, kIndex);
}

// A missing entry page only breaks fallbacks; files that exist still resolve.
TEST(AssetRequest, FailsOnlyWithoutAUsableEntryPage) {
  Fixture no_index({{"/assets/index-BnGftI0P.js", kJs}});
  EXPECT_FALSE(resolve_asset_request(no_index.table, "/").has_value());
  EXPECT_TRUE(resolve_asset_request(no_index.table, "/assets/index-BnGftI0P.js").has_value());

  Fixture corrupt_index({{"/assets/index-BnGftI0P.js", kJs}}, false);
  std::string garbage = brotli(kIndex);
  // Halving the compressed stream truncates it, so decompressing index.html fails even though the
  // entry is present.
  garbage.resize(garbage.size() / 2);  // a truncated stream
  corrupt_index.files.emplace_back("/index.html", garbage);
  // files changed after construction, so this repeats the constructor's sort and rebuild of
  // entries and table.entries.
  std::sort(corrupt_index.files.begin(), corrupt_index.files.end());
  corrupt_index.entries.clear();
  for (auto& [path, data] : corrupt_index.files) corrupt_index.entries.push_back(AssetEntry{path, data});
  corrupt_index.table.entries = corrupt_index.entries;
  EXPECT_FALSE(load_asset(corrupt_index.table, "/index.html").has_value());
  // An entry page that cannot be decompressed counts as none, so the fallback fails just as in the
  // table without one.
  EXPECT_FALSE(resolve_asset_request(corrupt_index.table, "/nodes").has_value());
}

TEST(AssetLookup, IsExactAndCaseSensitive) {
  const auto f = standard();
  EXPECT_TRUE(find_asset(f.table, "/index.html").has_value());
  // No leading slash is added, case is not folded, a directory or prefix does not match, and a
  // trailing slash is not stripped.
  for (const char* miss : {"index.html", "/INDEX.HTML", "/index.htm", "/assets", "/assets/", "/index.html/"}) {
    EXPECT_FALSE(find_asset(f.table, miss).has_value()) << miss;
  }
}

TEST(PercentDecoding, DecodesAndReplacesInvalidUtf8) {
  // An escaped slash decodes to a real separator, and a lone % or a malformed escape passes
  // through unchanged. Valid UTF-8 keeps its bytes, while a byte outside UTF-8 becomes the
  // replacement character U+FFFD.
  EXPECT_EQ(percent_decode_path("/a%2Db%2fc"), "/a-b/c");
  EXPECT_EQ(percent_decode_path("/100%"), "/100%");
  EXPECT_EQ(percent_decode_path("/%zz%4"), "/%zz%4");
  EXPECT_EQ(percent_decode_path("/%C3%A9"), "/\xC3\xA9");
  EXPECT_EQ(percent_decode_path("/%FF"), "/\xEF\xBF\xBD");
}

TEST(EmbeddedAssets, HoldTheEntryPageWithTheStartUpScreen) {
  const auto& table = embedded_assets();
  ASSERT_FALSE(table.entries.empty());
  // The real table must be sorted by path, and every entry in it must decompress, unlike the
  // fixture's settings page.
  EXPECT_TRUE(std::is_sorted(table.entries.begin(), table.entries.end(),
                             [](const AssetEntry& a, const AssetEntry& b) { return a.path < b.path; }));
  const auto page = resolve_asset_request(table, "/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->mime_type, "text/html");
  EXPECT_NE(page->bytes.find("<title>TARV</title>"), std::string::npos);
  EXPECT_NE(page->bytes.find("app-bootstrap-screen"), std::string::npos);
  for (const auto& entry : table.entries) {
    EXPECT_TRUE(load_asset(table, entry.path).has_value()) << entry.path;
  }
}

// The page's later screens and tables are separate modules fetched on first
// use: each one a module or the entry page names must be in the table and
// answer as script or style, never as the entry page a missing path gets.
TEST(EmbeddedAssets, EveryReferencedModuleAndStyleIsServedWithItsOwnType) {
  const auto& table = embedded_assets();
  std::set<std::string> referenced;
  // Captures a .js or .css name quoted with a single quote, double quote or backtick and written
  // as ./name or ./assets/name. Names are limited to word characters and hyphens.
  const std::regex reference(R"re(["'`]\./(?:assets/)?([\w-]+\.(?:js|css))["'`])re");
  for (const auto& entry : table.entries) {
    if (!entry.path.ends_with(".js") && !entry.path.ends_with(".html")) continue;
    const auto text = load_asset(table, entry.path);
    ASSERT_TRUE(text.has_value()) << entry.path;
    for (std::sregex_iterator it(text->begin(), text->end(), reference), end; it != end; ++it) {
      referenced.insert((*it)[1].str());
    }
  }
  for (const auto& name : referenced) {
    // Each name is requested under /assets/ however it was written, and it must answer as its own
    // entry, not as the fallback.
    const auto answer = resolve_asset_request(table, "/assets/" + name);
    ASSERT_TRUE(answer.has_value()) << name;
    EXPECT_EQ(answer->entry, "assets/" + name) << name;
    EXPECT_EQ(answer->mime_type, name.ends_with(".js") ? "text/javascript" : "text/css") << name;
  }
  // A table with no scripts under /assets/ may reference nothing. Otherwise more than two names
  // must be found, so a pattern that matches nothing cannot pass on an empty set.
  const bool full_front_end = std::any_of(table.entries.begin(), table.entries.end(), [](const AssetEntry& e) {
    return e.path.starts_with("/assets/") && e.path.ends_with(".js");
  });
  if (full_front_end) {
    EXPECT_GT(referenced.size(), 2u) << "the entry page and its modules name their modules";
  }
}

}  // namespace
}  // namespace tarv::platform::webview
