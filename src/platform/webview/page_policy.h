#pragma once
// What the shell lets the page do: the embedded origin, which navigations may
// happen, how a message from the page interface is checked, and how native
// values are written into script text.
#include "core/json.h"

#include <expected>
#include <string>
#include <string_view>

namespace tarv::platform::webview {

inline constexpr std::string_view kAssetScheme = "tarv";
inline constexpr std::string_view kEmbeddedOrigin = "tarv://localhost";

// True for URLs of the embedded origin (any path, query or fragment).
bool is_embedded_url(std::string_view url);
// Navigations (top frame or frame) allowed in the main window: the embedded
// origin and the empty documents a page makes for itself.
bool navigation_allowed(std::string_view url);

// JSON text that may stand inside a <script> or evaluated script: "<", ">",
// "&", U+2028 and U+2029 are written as \u escapes.
std::string script_safe_json(const Json& value);

// The script that delivers one event to the page's listeners.
std::string event_dispatch_script(std::string_view event, const Json& payload);

// One message posted by the page interface. kind "invoke" carries a command
// and its arguments object as JSON text; "drag" and "toggle-maximize" come
// from the drag strip.
struct PageMessage {
  std::string kind;
  std::string command;
  std::string args_json;
};

// Checks a message: it must carry this page's token, and the sending view
// must be the main window's, showing the embedded origin. The reason of a
// refusal is for the log and the page.
std::expected<PageMessage, std::string> accept_page_message(std::string_view message_text,
                                                            std::string_view expected_token,
                                                            std::string_view view_url,
                                                            bool from_main_window);

// The document-start script (top frame only) that defines the page interface
// window.__TARV_SHELL__ over the message handler `handler_name`.
std::string page_interface_script(std::string_view handler_name, std::string_view token);

// A fresh random token for one web view.
std::string new_page_token();

}  // namespace tarv::platform::webview
