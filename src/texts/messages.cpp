/*
 * Gives the native UI texts for a message key in Chinese, Russian or English, taken from a fixed
 * in-memory table. The language comes from the user's setting or, when that is empty, from the
 * LANG environment variable. Any value starting with "zh" or "ru", in any letter case, picks that
 * language; all other values pick English.
 */
#include "texts/messages.h"

#include "core/values.h"

#include <array>
#include <cstdlib>

namespace tarv::texts {
namespace {

struct Entry {
  std::string_view key;
  std::string_view en;
  std::string_view zh;
  std::string_view ru;
};

constexpr std::array kTable{
    Entry{"node.unnamed", "Unnamed node", "未命名节点", "Узел без имени"},
    Entry{"tray.app.quit", "Quit", "退出", "Выход"},
    Entry{"tray.node.directMode", "No node needed", "无需节点", "Узел не нужен"},
    Entry{"tray.node.emptyOption", "No available nodes", "暂无可用节点", "Нет доступных узлов"},
    Entry{"tray.node.none", "No selected node", "未选择节点", "Нет узлов"},
    Entry{"tray.node.smartMode", "Auto select", "自动选择", "Автовыбор"},
    Entry{"tray.tooltip", "TARV · {mode} · {vpnStatus}", "TARV · {mode} · {vpnStatus}",
          "TARV · {mode} · {vpnStatus}"},
    Entry{"tray.vpn.action.disable", "Disable", "关闭", "Отключить"},
    Entry{"tray.vpn.action.enable", "Enable", "启动", "Включить"},
    Entry{"tray.vpn.status.off", "Proxy Off", "已关闭", "Отключено"},
    Entry{"tray.vpn.status.on", "Proxy On", "已启动", "Подключено"},
    Entry{"tray.window.open", "Window", "窗口", "Окно"},
    Entry{"vpn.status.disconnecting", "Disconnecting...", "正在断开...", "Отключение..."},
    Entry{"home.mode.smart", "Smart", "智能", "Умно"},
    Entry{"home.mode.split", "Split", "分流", "Сплит"},
    Entry{"home.mode.global", "Global", "全局", "Глобал"},
    Entry{"home.mode.direct", "Direct", "直连", "Прямо"},
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// LANG's language part ("ru_RU.UTF-8" -> "ru-RU"), "en-US" when unset or empty.
std::string language_from_environment() {
  const char* raw = std::getenv("LANG");
  if (raw == nullptr) return "en-US";
  std::string value(raw);
  if (!is_valid_utf8(value)) return "en-US";
  // Everything from the first '.' on is cut off. A value that starts with '.' becomes empty and
  // falls back to "en-US" below.
  value = value.substr(0, value.find('.'));
  for (char& c : value) {
    if (c == '_') c = '-';
  }
  return value.empty() ? "en-US" : value;
}

}  // namespace

// Scans the table linearly and uses the first entry whose key matches. Any language other than the
// two named ones gets English, and an unknown key gives an empty view.
std::string_view shared_i18n_message(std::string_view language, std::string_view key) {
  for (const Entry& entry : kTable) {
    if (entry.key != key) continue;
    if (language == "zh-CN") return entry.zh;
    if (language == "ru-RU") return entry.ru;
    return entry.en;
  }
  return {};
}

std::string resolve_native_language(std::string_view language_setting) {
  std::string candidate = language_setting.empty() ? language_from_environment() : std::string(language_setting);
  // Lowercasing lets "ZH_TW" or "Ru-ru" match. "C" from LANG becomes "c" and falls through to
  // "en-US".
  for (char& c : candidate) c = ascii_lower(c);
  if (candidate.size() >= 2 && candidate.starts_with("zh")) return "zh-CN";
  if (candidate.size() >= 2 && candidate.starts_with("ru")) return "ru-RU";
  return "en-US";
}

// Copies the table text into a string; an unknown key yields an empty string.
std::string shared_message(std::string_view language_setting, std::string_view key) {
  return std::string(shared_i18n_message(resolve_native_language(language_setting), key));
}

}  // namespace tarv::texts
