/*
 * Turns login data, settings and the user's selection into a sing-box runtime configuration and
 * puts it on disk. render_from_state returns nothing when the login data holds no package for the
 * selected product. Otherwise it reads the region's template, falling back to "other.json",
 * fetches the render options and renders. regenerate_config_from_state hands that result to
 * write_rendered_config. That function compares the text with the existing cache file and
 * "config.json" chunk by chunk, makes their directories owner-only, and rewrites only the files
 * whose bytes differ. render_config_from_state and read_current_runtime_config return the freshly
 * rendered text and the text on disk without writing anything.
 */
#include "singbox/render/regenerate.h"

#include "core/log.h"
#include "core/values.h"
#include "singbox/render/paths.h"
#include "store/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace tarv::singbox {
namespace fs = std::filesystem;

namespace {

// Bytes read per step when comparing a file; a 40000-byte file is read as 16384, 16384 and 7232
// bytes.
constexpr std::size_t kCompareChunk = 16384;

// Error for config files that cannot be checked or read, carrying the path and the underlying
// reason.
AppError read_failed(const fs::path& path, std::string_view reason) {
  return app_error("SINGBOX_CONFIG_READ_FAILED", "Failed to read sing-box config file",
                   Json{{"path", path_to_string(path)}, {"reason", std::string(reason)}});
}

AppError write_failed(std::string_view message, const fs::path& path, std::string_view reason) {
  return app_error("SINGBOX_CONFIG_WRITE_FAILED", message,
                   Json{{"path", path_to_string(path)}, {"reason", std::string(reason)}});
}

// Creates the directory (and parents), then keeps it owner-only.
std::error_code make_private_dir(const fs::path& dir) {
  std::error_code ec;
  // create_directories reports no error when the directory already exists, so the chmod below runs
  // each time and also tightens an existing, looser directory.
  fs::create_directories(dir, ec);
  if (ec) return ec;
  // Only the leaf directory is set to 0700; any parents created on the way keep their default
  // mode.
  if (::chmod(dir.c_str(), 0700) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

// Reads the whole file as raw bytes and rejects it unless it is valid UTF-8. The errors have an
// empty code because callers copy only the message into their own error.
Result<std::string> read_utf8_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(app_error("", std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  // Only bad() counts as failure, so an empty file yields an empty string rather than an error.
  if (in.bad()) return fail(app_error("", "read error"));
  std::string bytes = std::move(text).str();
  if (!is_valid_utf8(bytes)) return fail(app_error("", "stream did not contain valid UTF-8"));
  return bytes;
}

}  // namespace

// Matching is exact and case-sensitive, so "Russia" or an empty region gets "other.json".
std::string template_file_for_region(std::string_view region) {
  if (region == "mainland-china") return "mainland-china.json";
  if (region == "russia") return "russia.json";
  if (region == "iran") return "iran.json";
  return "other.json";
}

// Each combination of sid, region, ad block and privacy gets its own cache file. For example, sid
// 42, region "iran", ad block "on" and privacy "strict" give
// "runtime-sid-42-iran-on-strict-v2.json".
std::string cache_file_name(const RenderedRuntimeConfig& rendered) {
  const std::string sid = rendered.sid ? std::to_string(*rendered.sid) : "unknown";
  return "runtime-sid-" + sid + "-" + rendered.region + "-" + rendered.ad_block + "-" + rendered.privacy + "-v2.json";
}

Result<std::pair<fs::path, Json>> read_template_in(const fs::path& template_root, std::string_view region) {
  const std::string file = template_file_for_region(region);
  std::vector<fs::path> search{template_root / file};
  // "other.json" is the fallback, added only when the region file is not already "other.json", so
  // it is never searched twice.
  if (file != "other.json") search.push_back(template_root / "other.json");

  const fs::path* found = nullptr;
  for (const auto& candidate : search) {
    std::error_code ec;
    // A candidate whose status cannot be read is skipped like a missing one, and the search moves
    // on to the next path.
    if (fs::exists(fs::status(candidate, ec)) && !ec) {
      found = &candidate;
      break;
    }
  }
  if (found == nullptr) {
    Json searched = Json::array();
    for (const auto& p : search) searched.push_back(path_to_string(p));
    // The error lists every path that was tried, in search order.
    return fail("SINGBOX_TEMPLATE_NOT_FOUND", "Cannot locate sing-box template for region",
                Json{{"region", std::string(region)}, {"searchedPaths", searched}});
  }
  // A template that exists but cannot be read fails here with its own path and reason; the search
  // does not fall back to "other.json".
  auto text = read_utf8_file(*found);
  if (!text) {
    return fail("SINGBOX_TEMPLATE_NOT_FOUND", "Cannot read sing-box template for region",
                Json{{"templatePath", path_to_string(*found)}, {"reason", text.error().message}});
  }
  Json value;
  JsonParseError error;
  if (!parse_json(*text, value, &error)) {
    return fail("SINGBOX_TEMPLATE_INVALID_JSON", "Failed to parse sing-box template JSON",
                Json{{"templatePath", path_to_string(*found)}, {"reason", error.reason}});
  }
  // The parsed value is returned with the path it came from; it is not checked to be a JSON object
  // here.
  return std::pair<fs::path, Json>{*found, std::move(value)};
}

Result<std::pair<fs::path, Json>> read_template_for_region(const AppHandle& app, std::string_view region) {
  auto root = template_root_path(app);
  // A failure to resolve the template root is passed on unchanged.
  if (!root) return fail(root.error());
  return read_template_in(*root, region);
}

namespace {

// Template, options and render for the current state; none without a package.
Result<std::optional<RenderedRuntimeConfig>> render_from_state(const AppHandle& app, const Json& login_data,
                                                               const store::Settings& settings,
                                                               const store::UserSelection& selection) {
  // Having no package is not an error: the result is an empty optional and no template is read.
  if (resolve_package_from_login_data(login_data, selection.product_sid) == nullptr) {
    return std::optional<RenderedRuntimeConfig>{};
  }
  // The template is read before the render options, so when both would fail, the template error is
  // the one reported.
  auto read = read_template_for_region(app, settings.usage_region);
  if (!read) return fail(read.error());
  auto options = render_options(app);
  if (!options) return fail(options.error());
  return render_runtime_config_from_template(login_data, settings, selection, std::move(read->second), *options);
}

}  // namespace

Result<std::optional<std::string>> render_config_from_state(const AppHandle& app, const Json& login_data,
                                                            const store::Settings& settings,
                                                            const store::UserSelection& selection) {
  auto rendered = render_from_state(app, login_data, settings, selection);
  if (!rendered) return fail(rendered.error());
  // No package gives an empty optional; only the config text is returned, and the rest of the
  // rendered metadata is dropped.
  if (!*rendered) return std::optional<std::string>{};
  return std::optional<std::string>(std::move((*rendered)->config_text));
}

Result<std::optional<std::string>> read_current_runtime_config(const AppHandle& app) {
  auto path = runtime_config_path(app);
  if (!path) return fail(path.error());
  std::error_code ec;
  const auto status = fs::status(*path, ec);
  // A missing file is checked before the error code, so an absent "config.json" means "no config"
  // rather than a failure.
  if (status.type() == fs::file_type::not_found) return std::optional<std::string>{};
  if (ec) return fail(read_failed(*path, ec.message()));
  // A directory at the config path is reported as a read failure instead of being opened.
  if (fs::is_directory(status)) return fail(read_failed(*path, "Is a directory"));
  auto text = read_utf8_file(*path);
  if (!text) return fail(read_failed(*path, text.error().message));
  return std::optional<std::string>(std::move(*text));
}

Result<bool> file_matches_contents(const fs::path& path, std::string_view expected) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // A missing file never matches, which tells the caller to write it.
  if (status.type() == fs::file_type::not_found) return false;
  if (ec) return fail(read_failed(path, ec.message()));
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(read_failed(path, ec.message()));
  // A size mismatch settles the answer without reading the file.
  if (size != expected.size()) return false;

  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(read_failed(path, std::strerror(errno)));
  std::vector<char> buffer(kCompareChunk);
  std::size_t offset = 0;
  while (true) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return fail(read_failed(path, "read error"));
    if (got == 0) break;
    // Guards against the file having grown since its size was taken.
    if (offset + got > expected.size()) return false;
    if (std::memcmp(buffer.data(), expected.data() + offset, got) != 0) return false;
    offset += got;
    // A short read ends with eof. A file whose size is an exact multiple of 16384 instead ends
    // with a read of 0 bytes, which the check above catches.
    if (in.eof()) break;
  }
  // Catches a file that shrank after the size check. For 20000 expected bytes, the reads give
  // 16384 and then 3616 with eof, offset reaches 20000, and the result is true.
  return offset == expected.size();
}

Result<RuntimeConfigBuildResult> write_rendered_config(const fs::path& runtime_root,
                                                       const RenderedRuntimeConfig& rendered) {
  const fs::path cache_dir = runtime_root / "cache";
  const fs::path cache_path = cache_dir / cache_file_name(rendered);
  const fs::path config_path = runtime_root / "config.json";
  const std::string_view bytes = rendered.config_text;

  // Both comparisons run before any directory is created or file written, so a read error stops
  // the function before anything on disk changes.
  auto cache_same = file_matches_contents(cache_path, bytes);
  if (!cache_same) return fail(cache_same.error());
  auto config_same = file_matches_contents(config_path, bytes);
  if (!config_same) return fail(config_same.error());

  // The configuration holds node credentials and the control-API secret.
  if (auto ec = make_private_dir(cache_dir)) {
    return fail(write_failed("Failed to prepare sing-box config cache directory", cache_dir, ec.message()));
  }
  // The parent is runtime_root, which is also made owner-only here. Only an empty runtime_root
  // leaves no parent, and then no directory is prepared.
  if (config_path.has_parent_path()) {
    if (auto ec = make_private_dir(config_path.parent_path())) {
      return fail(write_failed("Failed to prepare sing-box runtime directory", config_path.parent_path(),
                               ec.message()));
    }
  }
  // Each file is replaced whole by a rename, owner-only: a crash mid-write
  // leaves the old content, never a torn file that sing-box refuses.
  if (!*cache_same) {
    // Rewritten only when the bytes differ, so an unchanged render leaves the file's contents and
    // timestamp as they were.
    if (auto done = store::replace_file(cache_path, bytes, store::FileKind::Credential); !done) {
      return fail(write_failed("Failed to write sing-box config cache", cache_path, done.error()));
    }
  } else {
    ::chmod(cache_path.c_str(), 0600);  // an older copy may be readable by others
  }
  // The config is written after the cache, so a failure here leaves the new cache beside the old
  // config.
  if (!*config_same) {
    if (auto done = store::replace_file(config_path, bytes, store::FileKind::Credential); !done) {
      return fail(write_failed("Failed to write sing-box runtime config", config_path, done.error()));
    }
  } else {
    ::chmod(config_path.c_str(), 0600);
  }

  // The paths are reported even when neither file needed rewriting.
  RuntimeConfigBuildResult result;
  result.sid = rendered.sid;
  result.config_path = config_path;
  result.cache_path = cache_path;
  result.region = rendered.region;
  result.secure_dns = rendered.secure_dns;
  result.ad_block = rendered.ad_block;
  result.privacy = rendered.privacy;
  result.node_count = rendered.node_count;
  return result;
}

Result<std::optional<RuntimeConfigBuildResult>> regenerate_config_from_state(
    const AppHandle& app, const Json& login_data, const store::Settings& settings,
    const store::UserSelection& selection) {
  auto rendered = render_from_state(app, login_data, settings, selection);
  if (!rendered) return fail(rendered.error());
  // Without a package, nothing is written and nothing is logged.
  if (!*rendered) return std::optional<RuntimeConfigBuildResult>{};
  // The runtime root is resolved only after a successful render, so a render error is the one
  // reported first.
  auto root = runtime_root_path(app);
  if (!root) return fail(root.error());
  auto written = write_rendered_config(*root, **rendered);
  if (!written) return fail(written.error());
  // A node with no id is logged as an empty "node=".
  log::info(kLogTarget, "[sing-box] Generated runtime config: path=" + path_to_string(written->config_path) +
                            " mode=" + connection_mode_key((*rendered)->mode) +
                            " node=" + (*rendered)->node_id.value_or(""));
  return std::optional<RuntimeConfigBuildResult>(std::move(*written));
}

}  // namespace tarv::singbox
