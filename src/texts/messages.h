#pragma once
// The few texts the native side shows itself (status-bar menu, tooltip, node
// labels, the VPN status detail while stopping), in English, Chinese and
// Russian. The keys and, where the page has the same key, the texts match the
// page's own tables.
#include <string>
#include <string_view>

namespace tarv::texts {

// Pure lookup: "zh-CN" and "ru-RU" (exactly) pick those tables, anything else
// English. An unknown key gives the empty text, never another language.
std::string_view shared_i18n_message(std::string_view language, std::string_view key);

// The language decided from the setting, or from LANG when the setting is
// empty: "zh…" gives "zh-CN", "ru…" gives "ru-RU", the rest "en-US".
std::string resolve_native_language(std::string_view language_setting);

// The text of `key` in the language the setting (or LANG) decides.
std::string shared_message(std::string_view language_setting, std::string_view key);

}  // namespace tarv::texts
