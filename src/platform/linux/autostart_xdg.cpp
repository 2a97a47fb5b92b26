/*
 * Manages one per-user XDG autostart entry. entry_path picks the configuration directory from the
 * constructor override, then an absolute $XDG_CONFIG_HOME, then the home directory's .config;
 * is_enabled, enable and disable each start from it. enable builds the entry with an Exec value
 * from desktop_exec_value and replaces the file by writing a temporary and renaming it over the
 * target. disable unlinks the file, and is_enabled reports an existing file as enabled unless a
 * line reads exactly Hidden=true. Failures come back as message strings.
 */
#include "platform/linux/autostart_xdg.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarv::platform {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

std::expected<void, std::string> make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fs::path(dir).string() + ": " + ec.message());
  return {};
}

// Whole-file replacement so a crash never leaves half an entry behind.
std::expected<void, std::string> write_file(const fs::path& target, const std::string& bytes) {
  fs::path temp = target;
  // Unique per write, so two writes at once never share a temporary file.
  static std::atomic<unsigned long> sequence{0};
  // The temporary sits beside the target, for example TARV.desktop.4242-0.tmp, so the rename stays
  // within one directory.
  temp += "." + std::to_string(::getpid()) + "-" + std::to_string(sequence++) + ".tmp";
  // O_EXCL makes a leftover file with the same name an error rather than something written into.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::string_view rest = bytes;
  // write may accept fewer bytes than asked, so the loop advances past what was written; EINTR is
  // retried without advancing.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(errno_text(err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // fsync runs before the rename, so the new name only points at data already flushed to disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(err));
  }
  // rename replaces any existing entry in one step, so readers see either the old file or the new
  // one.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(err));
  }
  return {};
}

std::optional<fs::path> home_dir() {
  // HOME counts only when it is absolute; otherwise the passwd entry for the real user id is
  // tried.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return fs::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
    return fs::path(pw->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

XdgAutostart::XdgAutostart(fs::path executable, std::optional<fs::path> config_home)
    : executable_(std::move(executable)), config_home_(std::move(config_home)) {}

std::expected<fs::path, std::string> XdgAutostart::entry_path() const {
  fs::path config;
  if (config_home_) {
    config = *config_home_;
  } else if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    // Relative values are invalid by the base-directory rules and ignored.
    config = xdg;
  } else if (auto home = home_dir()) {
    config = *home / ".config";
  } else {
    return std::unexpected(std::string("cannot locate the user's home directory"));
  }
  return config / "autostart" / "TARV.desktop";
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  struct stat st{};
  if (::stat(path->c_str(), &st) != 0) {
    // A missing file, or a path component that is not a directory, means disabled rather than an
    // error.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(path->string() + ": " + errno_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(path->string() + ": not a regular file");
  std::ifstream in(*path);
  if (!in) return std::unexpected(path->string() + ": cannot be read");
  // An entry the desktop was told to hide does not start anything.
  std::string line;
  while (std::getline(in, line)) {
    // Only an exact line match counts, so "Hidden = true" or trailing spaces leave the entry
    // reported as enabled.
    if (line == "Hidden=true") return false;
  }
  return true;
}

std::expected<void, std::string> XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  auto exec = desktop_exec_value(executable_);
  if (!exec) return std::unexpected("executable path cannot be used in an autostart entry: " + executable_.string());
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=TARV\n"
        << "Exec=" << *exec << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
  // Directories are created only after the Exec check succeeds, so a rejected path leaves nothing
  // on disk.
  if (auto made = make_dirs(path->parent_path()); !made) return made;
  return write_file(*path, entry.str());
}

std::expected<void, std::string> XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  // Removing an entry that is already absent succeeds, so disable can be repeated.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return std::unexpected(path->string() + ": " + errno_text(errno));
  }
  return {};
}

std::expected<fs::path, std::string> current_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return exe;
}

std::optional<std::string> desktop_exec_value(const fs::path& executable) {
  const std::string text = executable.string();
  if (text.empty() || text.front() != '/') return std::nullopt;
  // Quoting rules apply inside the argument, then the string-value escapes
  // (backslash doubled) on top; "%" starts a field code and is doubled.
  std::string quoted = "\"";
  for (unsigned char c : text) {
    // Control characters and DEL have no escape here, so such paths are refused.
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    switch (c) {
      // For example, /opt/a"b becomes "/opt/a\\"b"; the string-value unescape turns this into \",
      // and quoting then yields a plain quote.
      case '"': quoted += "\\\\\""; break;
      case '`': quoted += "\\\\`"; break;
      case '$': quoted += "\\\\$"; break;
      // Four backslashes in the file become two after the string-value unescape and one after
      // quoting.
      case '\\': quoted += "\\\\\\\\"; break;
      // A lone % would start a field code such as %f, so it is doubled.
      case '%': quoted += "%%"; break;
      default: quoted += static_cast<char>(c);
    }
  }
  quoted += "\"";
  return quoted;
}

}  // namespace tarv::platform
