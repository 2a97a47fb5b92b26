// The native message table and how the language is decided.
#include "texts/messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tarv::texts {
namespace {

// Sets LANG (or unsets it) for one scope.
class LangScope {
 public:
  // Reads the current LANG before changing it so the destructor can put it back; a nullopt value
  // unsets LANG for the scope instead of setting it to an empty text.
  explicit LangScope(std::optional<std::string> value) {
    if (const char* old = std::getenv("LANG")) saved_ = old;
    if (value) ::setenv("LANG", value->c_str(), 1);
    else ::unsetenv("LANG");
  }
  ~LangScope() {
    // Restores the exact LANG seen on entry, or unsets it again when there was none, so each case
    // leaves the process environment as it found it.
    if (saved_) ::setenv("LANG", saved_->c_str(), 1);
    else ::unsetenv("LANG");
  }

 private:
  // Empty when LANG was absent on entry, which is how the destructor tells "unset" from "set to
  // empty".
  std::optional<std::string> saved_;
};

// Each key is checked in the three table languages and with an empty language, which must fall
// back to the English text.
TEST(NativeTexts, EveryKeyInEveryLanguage) {
  struct Case {
    const char* key;
    const char* en;
    const char* zh;
    const char* ru;
  } cases[] = {
      {"node.unnamed", "Unnamed node", "未命名节点", "Узел без имени"},
      {"tray.app.quit", "Quit", "退出", "Выход"},
      {"tray.node.directMode", "No node needed", "无需节点", "Узел не нужен"},
      {"tray.node.emptyOption", "No available nodes", "暂无可用节点", "Нет доступных узлов"},
      {"tray.node.none", "No selected node", "未选择节点", "Нет узлов"},
      {"tray.node.smartMode", "Auto select", "自动选择", "Автовыбор"},
      {"tray.tooltip", "TARV · {mode} · {vpnStatus}", "TARV · {mode} · {vpnStatus}", "TARV · {mode} · {vpnStatus}"},
      {"tray.vpn.action.disable", "Disable", "关闭", "Отключить"},
      {"tray.vpn.action.enable", "Enable", "启动", "Включить"},
      {"tray.vpn.status.off", "Proxy Off", "已关闭", "Отключено"},
      {"tray.vpn.status.on", "Proxy On", "已启动", "Подключено"},
      {"tray.window.open", "Window", "窗口", "Окно"},
      {"vpn.status.disconnecting", "Disconnecting...", "正在断开...", "Отключение..."},
      {"home.mode.smart", "Smart", "智能", "Умно"},
      {"home.mode.split", "Split", "分流", "Сплит"},
      {"home.mode.global", "Global", "全局", "Глобал"},
      {"home.mode.direct", "Direct", "直连", "Прямо"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shared_i18n_message("en-US", c.key), c.en) << c.key;
    EXPECT_EQ(shared_i18n_message("zh-CN", c.key), c.zh) << c.key;
    EXPECT_EQ(shared_i18n_message("ru-RU", c.key), c.ru) << c.key;
    EXPECT_EQ(shared_i18n_message("", c.key), c.en) << c.key;
  }
  // The middle dot is U+00B7 with a space on each side.
  EXPECT_EQ(shared_i18n_message("en-US", "tray.tooltip"), "TARV \xC2\xB7 {mode} \xC2\xB7 {vpnStatus}");
}

// Keys match exactly, so a letter-case change or a trailing space gives the empty text from both
// the pure table lookup and the language-deciding lookup.
TEST(NativeTexts, UnknownKeysGiveTheEmptyText) {
  for (const char* key : {"", "tray.app.Quit", "tray.app.quit ", "missing.key"}) {
    EXPECT_EQ(shared_i18n_message("en-US", key), "") << key;
    EXPECT_EQ(shared_message("ru-RU", key), "") << key;
  }
  // The pure lookup compares the language exactly.
  EXPECT_EQ(shared_i18n_message("zh-cn", "tray.app.quit"), "Quit");
}

// A non-empty setting decides alone, matched without regard to case and by its prefix ("zh-TW",
// "rus"), and an English or unknown setting such as "fr" still gives English over a Russian LANG.
// Only an empty setting falls through to LANG, where "C", "POSIX", empty, a lone letter, a bare
// ".UTF-8", unknown languages and a stray non-UTF-8 byte all give English.
TEST(NativeTexts, LanguageFromSettingThenLang) {
  struct Case {
    const char* setting;
    std::optional<std::string> lang;
    const char* expected;  // text of "tray.app.quit"
  } cases[] = {
      {"zh-CN", std::nullopt, "退出"},
      {"ZH-cn", std::nullopt, "退出"},
      {"zh-TW", std::nullopt, "退出"},
      {"rus", std::nullopt, "Выход"},
      {"en-US", "zh_CN.UTF-8", "Quit"},
      {"fr", "ru_RU.UTF-8", "Quit"},
      {"", "ru_RU.UTF-8", "Выход"},
      {"", "zh_HK.UTF-8", "退出"},
      {"", "ZH", "退出"},
      {"", std::nullopt, "Quit"},
      {"", "", "Quit"},
      {"", "C", "Quit"},
      {"", "POSIX", "Quit"},
      {"", "fr_FR.UTF-8", "Quit"},
      {"", ".UTF-8", "Quit"},
      {"", "z", "Quit"},
      {"", "ru\xFF", "Quit"},
  };
  for (const auto& c : cases) {
    // The scope lives for one iteration, so each case sees only its own LANG.
    LangScope scope(c.lang);
    EXPECT_EQ(shared_message(c.setting, "tray.app.quit"), c.expected)
        << "setting '" << c.setting << "' LANG " << c.lang.value_or("(unset)");
  }
}

}  // namespace
}  // namespace tarv::texts
