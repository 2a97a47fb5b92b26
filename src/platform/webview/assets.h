#pragma once
// The embedded front end: a read-only table of Brotli-compressed files built
// into the program, its exact-match lookup and the answer the shell gives to
// a page request.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarv::platform::webview {

struct AssetEntry {
  std::string_view path;      // "/index.html", "/assets/index-XXXXXXXX.js"
  std::string_view contents;  // Brotli stream
};

// Entries sorted by path in byte order (the generator writes them so).
struct EmbeddedAssetTable {
  std::span<const AssetEntry> entries;
};

// The table generated from the front end's build output at build time.
const EmbeddedAssetTable& embedded_assets();

// Exact, case-sensitive lookup of a path with its leading "/".
std::optional<std::string_view> find_asset(const EmbeddedAssetTable& table, std::string_view path);
// The decompressed file; contents that do not decompress count as absent.
std::optional<std::string> load_asset(const EmbeddedAssetTable& table, std::string_view path);

// Percent-decoding of a URL path; invalid UTF-8 in the result is replaced.
std::string percent_decode_path(std::string_view path);

// The media type for a file: sniffed from its first bytes, else from the
// extension of `path`.
std::string mime_type_for(std::string_view path, std::string_view bytes);

struct AssetResponse {
  std::string entry;  // the entry that answered, without the leading "/"
  std::string bytes;
  std::string mime_type;
};

// Answers one page request for the URL path (still percent-encoded, no query
// or fragment): the path itself, then with ".html", then "/index.html", then
// the entry page. None only when the entry page itself cannot be loaded.
std::optional<AssetResponse> resolve_asset_request(const EmbeddedAssetTable& table,
                                                   std::string_view url_path);

}  // namespace tarv::platform::webview
