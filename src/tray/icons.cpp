/*
 * Picks and loads the status-bar icon and builds its tooltip. The file name comes from the mode
 * key and the VPN state. tray_icon_image first looks that name up in the shared icon cache. On a
 * miss it searches the candidate folders, reads the file and checks its PNG header, then stores
 * the image under the same name with an absolute path. The tooltip is filled in by replacing
 * placeholders in a shared text.
 */
#include "tray/icons.h"

#include "core/files.h"
#include "platform/shell.h"
#include "texts/messages.h"
#include "tray/menu.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#ifndef TARV_SOURCE_SRC_DIR
// Without a build-time source folder, the second candidate is relative to the working directory.
#define TARV_SOURCE_SRC_DIR "."
#endif

namespace tarv::tray {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> find_icon(const AppHandle& app, const std::string& file) {
  std::vector<fs::path> candidates;
  if (app.shell != nullptr) {
    if (auto dir = app.shell->resource_dir()) candidates.push_back(*dir / "tray" / file);
  }
  candidates.push_back(fs::path(TARV_SOURCE_SRC_DIR) / "../resources/tray" / file);
  candidates.push_back(fs::path("resources/tray") / file);
  for (const auto& candidate : candidates) {
    // Both checks take an error code, so a folder that cannot be read skips that candidate instead
    // of throwing.
    std::error_code ec;
    (void)fs::status(candidate, ec);
    if (!ec && fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// Reads the four bytes at `at` as a big-endian unsigned value; the caller must make sure at + 4 is
// within the string.
std::uint32_t be32(const std::string& b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// The indicator hands the file itself to the panel, which decodes it; here
// the content is checked to be a PNG with a sane header so a broken file is
// reported rather than shown as a blank item.
std::optional<std::string> png_problem(const std::string& bytes) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // 33 bytes cover the 8-byte signature, the 4-byte chunk length, the 4-byte chunk type, the 13
  // header data bytes and their 4-byte check value, so offsets 16 and 20 are in range.
  if (bytes.size() < 33 || std::string_view(bytes).substr(0, 8) != kSignature) return "not a PNG image";
  if (bytes.compare(12, 4, "IHDR") != 0) return "PNG image without a header chunk";
  const std::uint32_t width = be32(bytes, 16);
  const std::uint32_t height = be32(bytes, 20);
  // Width and height are the first two fields of the header data; 0, or anything above 4096, is
  // refused.
  if (width == 0 || height == 0 || width > 4096 || height > 4096) return "PNG image of unusable size";
  return std::nullopt;
}

}  // namespace

std::string tray_icon_file_name(std::string_view mode_key, bool vpn_active) {
  std::string_view mode = "smart";
  // Example: "mode.global" while on gives "mode.global.on.png"; "mode.xyz" while off gives
  // "mode.smart.off.png".
  if (mode_key == "mode.split") mode = "split";
  else if (mode_key == "mode.direct") mode = "direct";
  else if (mode_key == "mode.global") mode = "global";
  return "mode." + std::string(mode) + (vpn_active ? ".on.png" : ".off.png");
}

Result<TrayIconImage> tray_icon_image(const AppHandle& app, BridgeState& state, std::string_view mode_key,
                                      bool vpn_active) {
  const std::string file = tray_icon_file_name(mode_key, vpn_active);
  auto cached = state.icon_cache.with([&](std::map<std::string, TrayIconImage>& cache) -> std::optional<TrayIconImage> {
    auto it = cache.find(file);
    if (it == cache.end()) return std::nullopt;
    return it->second;
  });
  // The outer optional says whether the cache lock was taken, the inner one whether the file was
  // cached; a broken lock just loads from disk.
  if (cached && *cached) return **cached;

  const auto path = find_icon(app, file);
  if (!path) return fail("TRAY_ICON_NOT_FOUND", "Failed to resolve tray icon", Json{{"file", file}});
  auto read = read_file(*path);
  // A read that succeeds without content means the file vanished between the search and the read.
  if (!read || !*read) {
    const std::string reason = read ? "the file disappeared: " + path->string() : read.error();
    return fail("TRAY_ICON_LOAD_FAILED", "Failed to load tray icon", Json{{"reason", reason}});
  }
  std::string bytes = std::move(**read);
  if (auto problem = png_problem(bytes)) {
    return fail("TRAY_ICON_LOAD_FAILED", "Failed to load tray icon", Json{{"reason", *problem}});
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(*path, ec);
  // The panel gets the path, not the bytes; if the absolute path cannot be built, the found path
  // is used, which may be relative.
  TrayIconImage image{(ec ? *path : absolute.lexically_normal()).string(), std::move(bytes)};
  state.icon_cache.with([&](std::map<std::string, TrayIconImage>& cache) { cache[file] = image; });
  return image;
}

std::string tray_tooltip(std::string_view mode_key, bool vpn_active, std::string_view language) {
  std::string text = texts::shared_message(language, "tray.tooltip");
  const std::string mode = texts::shared_message(language, mode_label_key(mode_key));
  const std::string status = texts::shared_message(language, vpn_active ? "tray.vpn.status.on" : "tray.vpn.status.off");
  auto replace_all = [](std::string& s, std::string_view from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains its own
    // placeholder is not replaced again.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  };
  replace_all(text, "{mode}", mode);
  replace_all(text, "{vpnStatus}", status);
  return text;
}

}  // namespace tarv::tray
