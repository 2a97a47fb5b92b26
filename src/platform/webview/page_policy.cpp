/*
 * Guards the boundary between the main window's page and native code. It checks URLs against the
 * embedded origin and escapes JSON placed in script text. A per-view random token from
 * new_page_token is built into the page by page_interface_script, and accept_page_message compares
 * each incoming message with it. event_dispatch_script reaches the listeners that script
 * registers.
 */
#include "platform/webview/page_policy.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace tarv::platform::webview {

bool is_embedded_url(std::string_view url) {
  if (!url.starts_with(kEmbeddedOrigin)) return false;
  const auto rest = url.substr(kEmbeddedOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool navigation_allowed(std::string_view url) {
  return is_embedded_url(url) || url == "about:blank" || url == "about:srcdoc";
}

std::string script_safe_json(const Json& value) {
  // The output is compact, and invalid UTF-8 is replaced instead of throwing, so any value yields
  // text.
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
             (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else out.push_back(c);
  }
  return out;
}

std::string event_dispatch_script(std::string_view event, const Json& payload) {
  // The && guard makes the script do nothing on a page where the interface was never defined.
  return "window.__TARV_SHELL_DISPATCH__&&window.__TARV_SHELL_DISPATCH__(" +
         script_safe_json(Json(std::string(event))) + "," + script_safe_json(payload) + ");";
}

std::expected<PageMessage, std::string> accept_page_message(std::string_view message_text,
                                                            std::string_view expected_token,
                                                            std::string_view view_url,
                                                            bool from_main_window) {
  // The window and origin are checked before any parsing, then the token, then the fields of the
  // kind.
  if (!from_main_window) return std::unexpected(std::string("not the main window"));
  if (!is_embedded_url(view_url)) return std::unexpected(std::string("page is not at the embedded origin"));
  Json message;
  if (!parse_json(message_text, message, nullptr) || !message.is_object())
    return std::unexpected(std::string("malformed message"));
  const Json* token = field(message, "t");
  // An empty expected token refuses every message, so a view whose token was never set accepts
  // nothing.
  if (token == nullptr || !token->is_string() || expected_token.empty() ||
      token->get_ref<const std::string&>() != expected_token)
    return std::unexpected(std::string("message does not come from the page interface"));
  const Json* kind = field(message, "k");
  if (kind == nullptr || !kind->is_string()) return std::unexpected(std::string("malformed message"));
  PageMessage out;
  out.kind = kind->get<std::string>();
  if (out.kind == "invoke") {
    const Json* cmd = field(message, "c");
    const Json* args = field(message, "a");
    if (cmd == nullptr || !cmd->is_string() || args == nullptr || !args->is_string())
      return std::unexpected(std::string("malformed message"));
    out.command = cmd->get<std::string>();
    out.args_json = args->get<std::string>();
  } else if (out.kind != "drag" && out.kind != "toggle-maximize") {
    return std::unexpected(std::string("unknown message kind"));
  }
  return out;
}

std::string new_page_token() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("no random bytes for the page token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each of the 16 bytes becomes two lowercase hex digits, high nibble first: 0xA7 gives "a7", and
  // the token has 32 characters.
  for (auto b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string page_interface_script(std::string_view handler_name, std::string_view token) {
  // The token lives only in this closure: frames of other origins, which do
  // not get this script, cannot produce an accepted message.
  std::string s;
  s += "(() => {\n";
  // A second run in the same page keeps the first interface and its token.
  s += "  if (window.__TARV_SHELL__) return;\n";
  s += "  const token = " + script_safe_json(Json(std::string(token))) + ";\n";
  s += "  const handler = window.webkit.messageHandlers[" +
       script_safe_json(Json(std::string(handler_name))) + "];\n";
  // A native reply starting with "1" carries the JSON result; any other first character carries
  // the rejection text. Dispatch walks a copy of each listener set, so a callback may unlisten
  // itself, and a throwing callback is logged without stopping the rest. Capture-phase left
  // mouse-downs in a drag region send "toggle-maximize" on a double click and "drag" on a single
  // one; later clicks send nothing.
  s += R"JS(  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  const send = (k, extra) => post(JSON.stringify(Object.assign({ t: token, k }, extra)));
  const invoke = (cmd, args) => {
    let text;
    try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { return Promise.reject(String(e)); }
    return send("invoke", { c: String(cmd), a: text }).then((reply) => {
      const r = String(reply);
      if (r[0] === "1") return JSON.parse(r.slice(1));
      throw r.slice(1);
    }, (e) => { throw (e && e.message) ? e.message : String(e); });
  };
  const listen = (event, callback) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = { callback };
    listeners.get(name).add(entry);
    return Promise.resolve(() => { const set = listeners.get(name); if (set) set.delete(entry); });
  };
  const dispatch = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try { entry.callback({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, "__TARV_SHELL__", { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, "__TARV_SHELL_DISPATCH__", { value: dispatch });
  const dragTarget = (el) => el && el.closest ? el.closest("[data-tarv-drag-region]") : null;
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !dragTarget(e.target)) return;
    if (e.detail === 2) send("toggle-maximize", {}).catch(() => {});
    else if (e.detail === 1) send("drag", {}).catch(() => {});
  }, true);
})();
)JS";
  return s;
}

}  // namespace tarv::platform::webview
