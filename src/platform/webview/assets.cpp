/*
 * Serves the embedded front end from a byte-sorted table of Brotli streams. A URL path is decoded
 * and normalised, tried against a fixed list of candidate entries, and the first entry that
 * decompresses is answered. Its media type comes from its first bytes, or from its extension when
 * sniffing finds nothing.
 */
#include "platform/webview/assets.h"

#include "core/values.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tarv::platform::webview {

std::optional<std::string_view> find_asset(const EmbeddedAssetTable& table, std::string_view path) {
  const auto& entries = table.entries;
  // The binary search needs the table sorted by this same byte-wise comparison; an entry out of
  // order can be missed even though it exists.
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  // lower_bound stops at the first path not below the request, which may be a longer name such as
  // "/a.js" for "/a"; only an exact match counts.
  if (it == entries.end() || it->path != path) return std::nullopt;
  return it->contents;
}

std::optional<std::string> load_asset(const EmbeddedAssetTable& table, std::string_view path) {
  const auto compressed = find_asset(table, path);
  if (!compressed) return std::nullopt;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  // The compressed size is only a starting capacity; the output grows as each 16 KiB chunk is
  // appended.
  out.reserve(compressed->size());
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed->data());
  std::size_t avail_in = compressed->size();
  std::array<std::uint8_t, 16384> buffer{};
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The loop repeats only while the decoder reports a full buffer; success, error or a need for
  // more input than the stream holds all end it.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer.data();
    std::size_t avail_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
  }
  // The decoder is freed before the result is judged, so every return releases it; input left over
  // after a finished stream also makes the asset absent.
  BrotliDecoderDestroyInstance(state);
  // A truncated stream stops asking for input: only a finished stream counts.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A name with no dot, or whose only dot leads it as in ".env", has no extension; "a/b.tar.gz"
  // gives "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::optional<std::string> mime_for_extension(std::string_view ext) {
  const auto e = lower(ext);
  if (e == "html" || e == "htm") return "text/html";
  if (e == "js" || e == "mjs") return "text/javascript";
  if (e == "css") return "text/css";
  if (e == "svg") return "image/svg+xml";
  if (e == "woff2") return "font/woff2";
  if (e == "woff") return "font/woff";
  if (e == "json" || e == "map") return "application/json";
  if (e == "png") return "image/png";
  if (e == "ico") return "image/x-icon";
  if (e == "txt") return "text/plain";
  return std::nullopt;
}

std::optional<std::string> sniff(std::string_view bytes) {
  if (bytes.starts_with("wOF2")) return "font/woff2";
  if (bytes.starts_with("wOFF")) return "font/woff";
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  std::size_t i = 0;
  // A UTF-8 byte order mark and leading white space are skipped. At most 512 bytes after them are
  // lowered for the markup checks, so an XML prolog counts as SVG only when "<svg" appears within
  // them.
  if (bytes.starts_with("\xEF\xBB\xBF")) i = 3;
  while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
  const auto head = lower(bytes.substr(i, 512));
  if (head.starts_with("<!doctype html") || head.starts_with("<html")) return "text/html";
  if (head.starts_with("<svg")) return "image/svg+xml";
  if (head.starts_with("<?xml") && head.find("<svg") != std::string::npos) return "image/svg+xml";
  return std::nullopt;
}

}  // namespace

std::string percent_decode_path(std::string_view path) { return utf8_lossy(percent_decode(path)); }

std::string mime_type_for(std::string_view path, std::string_view bytes) {
  // Content wins over the name: PNG bytes served as "x.txt" are answered as image/png.
  if (auto sniffed = sniff(bytes)) return *sniffed;
  if (auto by_ext = mime_for_extension(extension_of(path))) return *by_ext;
  return "application/octet-stream";
}

std::optional<AssetResponse> resolve_asset_request(const EmbeddedAssetTable& table,
                                                   std::string_view url_path) {
  std::string path = percent_decode_path(url_path);
  // One trailing slash is dropped and one leading slash removed; "/" becomes empty and so the
  // entry page. For "/docs/" the candidates are "docs", "docs.html", "docs/index.html" and
  // "index.html".
  if (path.ends_with('/')) path.pop_back();
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html",
                                              std::string("index.html")};
  for (const auto& candidate : candidates) {
    // Entries keep their leading slash while candidates lack it, so one is added for the lookup;
    // the first candidate that loads wins.
    if (auto bytes = load_asset(table, "/" + candidate)) {
      AssetResponse response;
      response.entry = candidate;
      // A fallback answers with its own kind, not the one the request named.
      response.mime_type = mime_type_for(candidate, *bytes);
      response.bytes = std::move(*bytes);
      return response;
    }
  }
  return std::nullopt;
}

}  // namespace tarv::platform::webview
