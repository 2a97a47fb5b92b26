/*
 * Builds resource-server addresses and provides the small file checks that the template and binary
 * installers share. An address is the trimmed prefix without trailing slashes, then the build's
 * resource version, then a path for the kind of resource. parse_http_url accepts only http and
 * https. The digest helper streams a file through OpenSSL's SHA-256 and returns lower-case hex.
 */
#include "singbox/resources/tree.h"

#include "core/build_settings.h"
#include "core/values.h"

#include <openssl/evp.h>

#include <fstream>
#include <sys/stat.h>

namespace tarv::singbox {

namespace {

std::string prefix_base(std::string_view prefix) {
  std::string_view p = trim_white_space(prefix);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

}  // namespace

// Fixed to a single platform in this build.
std::string platform_dir() { return "linux-x64"; }

std::string trimmed_download_prefix() {
  return std::string(trim_white_space(build_settings::download_prefix()));
}

Result<std::string> build_template_download_url(std::string_view prefix, std::string_view file_name) {
  return prefix_base(prefix) + "/" + build_settings::resource_version() + "/templatejsons/" +
         std::string(file_name);
}

Result<std::string> build_binary_download_url(std::string_view prefix, std::string_view platform,
                                              std::string_view file_name) {
  return prefix_base(prefix) + "/" + build_settings::resource_version() + "/binaries/" + std::string(platform) +
         "/" + std::string(file_name);
}

Result<net::Url> parse_http_url(std::string_view address, std::string_view error_code,
                                std::string_view error_message) {
  auto parsed = net::parse_url(trim_white_space(address));
  // The error reports the address as given, before trimming.
  if (!parsed) return fail(error_code, error_message, Json{{"url", std::string(address)}});
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return fail(error_code, "sing-box download URL must use HTTP(S)",
                Json{{"protocol", parsed->scheme}, {"url", std::string(address)}});
  }
  return std::move(*parsed);
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool binary_accessible(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Requires a regular file with at least one of the owner, group or other execute bits set; a
  // directory fails even when it has execute bits.
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::optional<std::string> file_sha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  // Reads in 64 KiB blocks, so memory use stays the same whatever the file's size.
  std::string buf(1 << 16, '\0');
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = in.gcount();
    // The last read is usually short and sets eofbit and failbit, but gcount still reports the
    // bytes it read, so they are hashed before the loop exits.
    if (n > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
  }
  // Only badbit signals a read error; the eof and fail bits left by the short final read are
  // normal.
  if (in.bad()) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte becomes two characters, high nibble first: 0xa5 gives "a5", so a SHA-256 digest
    // becomes 64 characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view ext) {
  std::filesystem::path out = path;
  out.replace_extension(std::string(ext));
  return out;
}

}  // namespace tarv::singbox
