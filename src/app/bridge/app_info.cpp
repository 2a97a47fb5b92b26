/*
 * Handles the application channels: opening links, avatar pictures, version control and client
 * announcements. An avatar request normalizes the e-mail and size, builds the URL from the
 * configured base and the MD5 of the e-mail, and serves a cached file when one is readable.
 * Otherwise it fetches the picture within one 10-second deadline, stores it, and returns it as a
 * data URL. Fetch failures yield a null dataUrl, not an error. Version control and announcements
 * are requested with whatever credentials are stored, and their replies are checked field by
 * field, each missing field becoming API_INVALID_RESPONSE tagged with the action.
 */
#include "app/bridge/app_info.h"

#include "api/api.h"
#include "api/login_data.h"
#include "core/app_config.h"
#include "core/build_settings.h"
#include "core/digest.h"
#include "core/files.h"
#include "core/values.h"
#include "net/http.h"
#include "net/url.h"
#include "store/login_state.h"
#include "store/store.h"

#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarv::channels {
namespace {

constexpr auto kAvatarTimeout = std::chrono::seconds(10);

// Prefers the config held by the app handle, then the process-wide application config.
std::string current_version(const AppHandle& app) {
  if (app.config) return app.config->version;
  return application_config().version;
}

// Visible ASCII, blanks and tabs only.
bool usable_content_type(std::string_view value) {
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!(c == ' ' || c == '\t' || (c >= 0x21 && c <= 0x7E))) return false;
  }
  return true;
}

// The cached picture; none for anything that is not a readable regular file
// (missing, a directory, a pipe, an I/O error), which counts as a miss.
std::optional<std::string> read_cached_picture(const std::filesystem::path& path) {
  // Non-blocking, so a pipe planted at the path cannot hold the request.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // A failed open, for any reason, counts as a cache miss.
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> bytes;
  // The type check uses the already opened descriptor, so the file that was checked is the one
  // that gets read.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    std::string out;
    char buffer[16384];
    // Reads are retried after EINTR. Any other read error, such as EAGAIN, leaves bytes empty, so
    // a partial read is discarded.
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        bytes = std::move(out);
        break;
      } else if (errno != EINTR) {
        break;
      }
    }
  }
  ::close(fd);
  return bytes;
}

Json avatar_payload(std::optional<std::string> data_url_text, const std::string& url) {
  return Json{{"dataUrl", data_url_text ? Json(*data_url_text) : Json(nullptr)}, {"url", url}};
}

struct Credentials {
  std::optional<std::string> email;
  std::optional<std::string> password;
};

// An empty stored e-mail is treated as absent. Unlike the account channels, missing values do not
// fail here: the request is simply sent without them.
Result<Credentials> stored_credentials(const AppHandle& app) {
  auto password = store::get_login_password(app);
  if (!password) return fail(password.error());
  auto email = store::get_login_email(app);
  if (!email) return fail(email.error());
  Credentials c;
  c.password = *password;
  if (*email && !(*email)->empty()) c.email = *email;
  return c;
}

// The action name goes into the error details, so the caller can tell which request returned the
// bad reply.
AppError invalid_response(std::string_view message, std::string_view action) {
  return app_error("API_INVALID_RESPONSE", message, Json{{"action", std::string(action)}});
}

// One account-API call made with the stored sign-in credentials.
Result<Json> request_with_stored_credentials(const AppHandle& app, std::string_view action) {
  auto credentials = stored_credentials(app);
  if (!credentials) return fail(credentials.error());
  return api::request(*app.http, action, credentials->email, credentials->password,
                      std::nullopt, std::nullopt);
}

}  // namespace

// Only URLs that validate_http_url accepts are opened, and the shell receives the validated form,
// not the raw text.
Status open_external_url(const AppHandle& app, std::string_view link) {
  auto url = net::validate_http_url(link);
  if (!url) return fail(url.error());
  auto opened = app.shell->open_external(*url);
  if (!opened) return fail("INTERNAL_ERROR", "Failed to open external URL", Json{{"reason", opened.error()}});
  return {};
}

Result<Json> app_open_external(const AppHandle& app, const WindowRef&, const Json& payload) {
  const Json* url = field(payload, "url");
  if (!url || !url->is_string()) return fail(validation_error("url must be a string"));
  if (auto opened = open_external_url(app, url->get_ref<const std::string&>()); !opened) return fail(opened.error());
  return ack();
}

// Lowercasing gives " A@x " and "a@x" the same hash, URL and cache file.
std::optional<std::string> normalize_avatar_email(const Json* value) {
  auto trimmed = trimmed_string(value);
  if (!trimmed) return std::nullopt;
  return unicode_lower(*trimmed);
}

// The value is floored, then clamped to 32..1024: 31.9 gives 32, 100.7 gives 100, 5000 gives 1024.
// The negated comparison also sends NaN to 32, and a missing size gives 200.
std::uint32_t normalize_avatar_size(const Json* value) {
  if (!value || !value->is_number()) return 200;
  double n = std::floor(value->get<double>());
  if (!(n >= 32)) return 32;
  if (n > 1024) return 1024;
  return static_cast<std::uint32_t>(n);
}

std::string avatar_hash(std::string_view email) { return md5_hex(email); }

// Trailing slashes are stripped from the base, so exactly one slash separates base and hash, even
// when the configured base ends in "//".
std::string avatar_url(std::string_view email, std::uint32_t size) {
  std::string base(trim_white_space(build_settings::avatar_base_url()));
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + avatar_hash(email) + "?s=" + std::to_string(size);
}

// A missing, null or blank e-mail returns {"dataUrl": null, "url": ""} without touching the cache
// or the network. A present "size" must be a number.
Result<Json> app_get_avatar(const AppHandle& app, const WindowRef&, const Json& payload) {
  if (!payload.is_object()) return fail(validation_error("payload is required"));
  const Json* email_value = field(payload, "email");
  if (email_value && !email_value->is_null() && !email_value->is_string()) {
    return fail(validation_error("email must be a string or null"));
  }
  const Json* size_value = field(payload, "size");
  if (size_value && !size_value->is_number()) return fail(validation_error("size must be a finite number"));

  auto email = normalize_avatar_email(email_value);
  if (!email) return avatar_payload(std::nullopt, "");
  const std::uint32_t size = normalize_avatar_size(size_value);
  const std::string url = avatar_url(*email, size);

  auto cache_dir = store::app_cache_dir(app);
  if (!cache_dir) return fail(cache_dir.error());
  const auto dir = *cache_dir / "avatars";
  // The size is part of the file name, so each requested size is cached on its own.
  const auto file = dir / (avatar_hash(*email) + "_" + std::to_string(size) + ".img");
  std::error_code ignored;
  // Errors are ignored. If the directory cannot be made, the read below misses and the later write
  // fails, so the request still works without caching.
  std::filesystem::create_directories(dir, ignored);

  // No content type is stored with the file, so a cached picture is passed without a type hint.
  if (auto cached = read_cached_picture(file)) return avatar_payload(data_url(*cached, std::nullopt), url);

  net::HttpRequest request;
  request.url = url;
  const auto deadline = net::Clock::now() + kAvatarTimeout;
  auto response = net::send_request(*app.http, request, deadline);
  // Transport errors and non-2xx statuses return the URL with a null dataUrl, not a failure.
  if (!response || response->status < 200 || response->status > 299) return avatar_payload(std::nullopt, url);
  std::optional<std::string> type_hint;
  if (auto type = response->header("Content-Type"); type && usable_content_type(*type)) type_hint = *type;
  auto bytes = response->read_body(deadline);
  // An empty or unreadable body is neither cached nor returned.
  if (!bytes || bytes->empty()) return avatar_payload(std::nullopt, url);
  // Written whole through a temporary file, so a concurrent reader never
  // sees half a picture; a failure only costs the cache.
  (void)store::replace_file(file, *bytes, store::FileKind::Ordinary);
  return avatar_payload(data_url(*bytes, type_hint), url);
}

// min_version, latest_version and download_url are all required, and the download URL must pass
// validate_http_url. The normalized URL is returned, together with the running version from
// current_version.
Result<Json> app_get_version_control(const AppHandle& app, const WindowRef&, const Json&) {
  constexpr std::string_view kAction = "getversioncontrol";
  auto reply = request_with_stored_credentials(app, kAction);
  if (!reply) return fail(reply.error());
  const Json* data = field(*reply, "data");
  if (!data || !data->is_object()) return fail(invalid_response("Version control response is missing data object", kAction));
  auto min_version = trimmed_string(field(*data, "min_version"));
  if (!min_version) return fail(invalid_response("Version control response is missing min_version", kAction));
  auto latest_version = trimmed_string(field(*data, "latest_version"));
  if (!latest_version) return fail(invalid_response("Version control response is missing latest_version", kAction));
  auto download_url = trimmed_string(field(*data, "download_url"));
  if (!download_url) return fail(invalid_response("Version control response is missing download_url", kAction));
  auto normalized = net::validate_http_url(*download_url);
  if (!normalized) return fail(invalid_response("Version control download_url is invalid", kAction));
  return Json{{"currentVersion", current_version(app)},
              {"downloadUrl", *normalized},
              {"latestVersion", *latest_version},
              {"minVersion", *min_version}};
}

// The announcement needs an id and at least one non-blank message in the three languages; missing
// languages become null. shownTimes comes from the stored counts for the trimmed id and is 0 for
// an id never shown.
Result<Json> app_get_client_announcement(const AppHandle& app, const WindowRef&, const Json&) {
  constexpr std::string_view kAction = "getclientannouncement";
  auto reply = request_with_stored_credentials(app, kAction);
  if (!reply) return fail(reply.error());
  const Json* data = field(*reply, "data");
  if (!data || !data->is_object()) {
    return fail(invalid_response("Client announcement response is missing data object", kAction));
  }
  auto id = trimmed_string(field(*data, "id"));
  if (!id) return fail(invalid_response("Client announcement response is missing id", kAction));
  const Json* message = field(*data, "message");
  if (!message || !message->is_object()) {
    return fail(invalid_response("Client announcement response is missing message object", kAction));
  }
  auto chinese = trimmed_string(field(*message, "chinese"));
  auto english = trimmed_string(field(*message, "english"));
  auto russian = trimmed_string(field(*message, "russian"));
  if (!chinese && !english && !russian) {
    return fail(invalid_response("Client announcement response does not include any message text", kAction));
  }
  std::uint64_t notify_times = 0;
  // A missing, negative or non-finite notify_times stays 0, and large values are saturated to the
  // 64-bit range.
  if (auto n = parse_number(field(*data, "notify_times"), true); n && std::isfinite(*n) && *n >= 0) {
    notify_times = saturating_u64(*n);
  }
  auto counts = store::load_client_announcement_counts(app);
  if (!counts) return fail(counts.error());
  std::uint64_t shown = 0;
  if (auto it = counts->find(*id); it != counts->end()) shown = it->second;
  auto text = [](const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); };
  return Json{{"id", *id},
              {"message", Json{{"chinese", text(chinese)}, {"english", text(english)}, {"russian", text(russian)}}},
              {"notifyTimes", notify_times},
              {"shownTimes", shown}};
}

// The id is trimmed the same way as in app_get_client_announcement, so the count incremented here
// is the one read back as shownTimes there. The new count is returned.
Result<Json> mark_client_announcement_shown(const AppHandle& app, const Json& payload) {
  if (!payload.is_object()) return fail(validation_error("payload is required"));
  auto id = trimmed_string(field(payload, "id"));
  if (!id) return fail(validation_error("id must be a non-empty string"));
  auto count = store::increment_client_announcement_count(app, *id);
  if (!count) return fail(count.error());
  return Json{{"shownTimes", *count}};
}

Result<Json> app_mark_client_announcement_shown(const AppHandle& app, const WindowRef&, const Json& payload) {
  return mark_client_announcement_shown(app, payload);
}

}  // namespace tarv::channels
