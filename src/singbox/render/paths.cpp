/*
 * Resolves the on-disk layout of the sing-box runtime under the app data directory and gathers the
 * options the renderer needs. Each path helper builds on app_data_dir: it adds sing-box, then the
 * trimmed resource version, then a fixed subpath, and passes the first failure on unchanged. The
 * control API secret comes from SINGBOX_CLASH_API_SECRET when that is set. Otherwise it comes from
 * a per-install file, which load_or_create_install_secret creates once with owner-only permissions
 * and reuses after that.
 */
#include "singbox/render/paths.h"

#include "core/build_settings.h"
#include "core/values.h"
#include "platform/shell.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace tarv::singbox {
namespace fs = std::filesystem;

namespace {

Result<fs::path> app_data_dir(const AppHandle& app) {
  // Without a window shell there is no data directory; both failures use the same code and differ
  // only in the reason.
  if (app.shell == nullptr) {
    return fail("APP_STORE_READ_FAILED", "Failed to resolve app data directory",
                Json{{"reason", "no window shell"}});
  }
  auto dir = app.shell->app_data_dir();
  if (!dir) {
    return fail("APP_STORE_READ_FAILED", "Failed to resolve app data directory",
                Json{{"reason", dir.error()}});
  }
  return *dir;
}

AppError secret_error(const fs::path& path, std::string_view reason) {
  return app_error("SINGBOX_CONFIG_WRITE_FAILED", "Failed to prepare sing-box control API secret",
                   Json{{"path", path_to_string(path)}, {"reason", std::string(reason)}});
}

// Returns twice `bytes` lowercase hex characters, or an empty string when OpenSSL cannot supply
// randomness.
std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte becomes two characters, high nibble first: 0xA7 gives "a7".
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
  }
  return out;
}

// The trimmed content of an existing secret file; none when absent or blank.
std::optional<std::string> read_secret(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string content = std::move(text).str();
  const auto trimmed = trim_white_space(content);
  // A file holding invalid UTF-8 counts as having no secret, so the caller goes on to write a
  // fresh one.
  if (trimmed.empty() || !is_valid_utf8(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

RenderEnvironment read_render_environment() {
  return RenderEnvironment{env_non_empty("SINGBOX_CLASH_API_EXTERNAL_CONTROLLER"),
                           env_non_empty("SINGBOX_CLASH_API_SECRET")};
}

std::int32_t utc_year(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  // gmtime_r gives UTC fields, and tm_year counts from 1900, hence the addition.
  gmtime_r(&t, &parts);
  return parts.tm_year + 1900;
}

Result<fs::path> runtime_root_path(const AppHandle& app) {
  auto dir = app_data_dir(app);
  if (!dir) return fail(dir.error());
  return *dir / "sing-box";
}

Result<fs::path> resource_root_path(const AppHandle& app) {
  auto root = runtime_root_path(app);
  if (!root) return root;
  const std::string version = build_settings::resource_version();
  const auto trimmed = trim_white_space(version);
  // A blank version fails here instead of yielding a path directly under sing-box.
  if (trimmed.empty()) {
    return fail("SINGBOX_RESOURCE_VERSION_MISSING", "sing-box resourceVersion is not configured");
  }
  return *root / std::string(trimmed);
}

Result<fs::path> template_root_path(const AppHandle& app) {
  auto root = resource_root_path(app);
  if (!root) return root;
  return *root / "templatejsons";
}

Result<fs::path> template_path(const AppHandle& app, std::string_view file_name) {
  auto root = template_root_path(app);
  if (!root) return root;
  return *root / std::string(file_name);
}

Result<fs::path> runtime_binary_path(const AppHandle& app, std::string_view platform_key) {
  auto root = resource_root_path(app);
  if (!root) return root;
  // Gives <data>/sing-box/<version>/binaries/<platform_key>/sing-box.
  return *root / "binaries" / std::string(platform_key) / "sing-box";
}

Result<fs::path> runtime_config_path(const AppHandle& app) {
  auto root = runtime_root_path(app);
  if (!root) return root;
  return *root / "config.json";
}

// A readable, non-blank file is reused. Otherwise the directory is made, 32 random bytes are
// written as 64 hex characters, and the file is published with link.
Result<std::string> load_or_create_install_secret(const fs::path& app_data_dir) {
  const fs::path path = app_data_dir / kControlApiSecretFile;
  if (auto existing = read_secret(path)) {
    ::chmod(path.c_str(), 0600);  // tighten a copy left readable by others
    return *existing;
  }
  std::error_code ec;
  // A directory created here holds credentials too: owner-only.
  if (fs::create_directories(app_data_dir, ec)) ::chmod(app_data_dir.c_str(), 0700);
  // create_directories returns false with no error when the directory already exists, so only a
  // real error fails here.
  if (ec) return fail(secret_error(app_data_dir, ec.message()));
  const std::string secret = random_hex(32);
  if (secret.empty()) return fail(secret_error(path, "no random bytes available"));

  // Written whole beside the target, then linked in: a concurrent first use
  // either wins or reads the winner's value, never half a file.
  const fs::path staged = app_data_dir / (std::string(kControlApiSecretFile) + ".tmp-" + random_hex(8));
  // O_EXCL with a random name suffix keeps two writers from sharing one staging file.
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(secret_error(staged, std::strerror(errno)));
  const bool written = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) &&
                       ::fsync(fd) == 0;
  // errno is saved before close, which may overwrite it.
  const int write_errno = errno;
  ::close(fd);
  if (!written) {
    ::unlink(staged.c_str());
    return fail(secret_error(path, std::strerror(write_errno)));
  }
  // link fails with EEXIST instead of replacing an existing file, which is what lets the first
  // writer win.
  if (::link(staged.c_str(), path.c_str()) == 0) {
    ::unlink(staged.c_str());
    return secret;
  }
  int link_errno = errno;
  if (link_errno == EEXIST) {
    if (auto existing = read_secret(path)) {
      ::unlink(staged.c_str());
      return *existing;
    }
    // A blank leftover (an interrupted older write): replace it.
    if (::rename(staged.c_str(), path.c_str()) == 0) return secret;
    // A failed rename becomes the reported error; the staging file is then removed.
    link_errno = errno;
  }
  ::unlink(staged.c_str());
  return fail(secret_error(path, std::strerror(link_errno)));
}

Result<RenderOptions> build_render_options(const fs::path& app_data_dir,
                                           std::optional<fs::path> resource_dir,
                                           const RenderEnvironment& env, std::int32_t year) {
  RenderOptions options;
  options.app_data_dir = app_data_dir;
  options.resource_dir = std::move(resource_dir);
  options.platform = kRenderPlatform;
  options.clash_api_external_controller = env.external_controller;
  // A secret from the environment takes precedence, and then no install file is read or created.
  if (env.secret) {
    options.clash_api_secret = env.secret;
  } else {
    auto secret = load_or_create_install_secret(app_data_dir);
    if (!secret) return fail(secret.error());
    options.clash_api_secret = std::move(*secret);
  }
  options.current_year = year;
  options.control_api_default_address = build_settings::control_api_default_address();
  options.server_key_material = build_settings::server_key_material();
  return options;
}

Result<RenderOptions> render_options(const AppHandle& app) {
  auto dir = app_data_dir(app);
  if (!dir) return fail(dir.error());
  std::optional<fs::path> resources;
  // app_data_dir succeeded, so app.shell is non-null here; a shell without a resource directory
  // leaves resources unset.
  if (auto r = app.shell->resource_dir()) resources = *r;
  return build_render_options(*dir, std::move(resources), read_render_environment(),
                              utc_year(std::chrono::system_clock::now()));
}

Result<std::string> control_api_secret(const AppHandle& app) {
  // The same precedence as build_render_options, so the secret written into the configuration
  // matches the one used to call the control API.
  if (auto env = env_non_empty("SINGBOX_CLASH_API_SECRET")) return *env;
  auto dir = app_data_dir(app);
  if (!dir) return fail(dir.error());
  return load_or_create_install_secret(*dir);
}

}  // namespace tarv::singbox
