// Feeds arbitrary login data, settings and selection to the renderer, over
// the renderer tests' known-good templates, and holds every configuration it
// gives to the structural check sing-box's loader would apply. The input is
// JSON shaped like a render fixture, so mutations reach the node builders:
//   {"loginData": {...}, "settings": {...}, "selection": {...},
//    "template": "region" | "global" | "empty", "env": {...}, "year": N}
#include "render_support.h"

#include "core/values.h"
#include "singbox/render/pipeline.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <string_view>

namespace {
namespace fs = std::filesystem;
using tarv::Json;

// Replaces every occurrence of from with to. The next search starts just after the inserted text,
// so a to that itself contains from is not scanned again and the loop ends. For example
// "@ROOT@/a/@ROOT@" with root "/tmp/x" becomes "/tmp/x/a//tmp/x".
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A scratch tree with every rule set the templates name, laid out once.
struct Tree {
  fs::path root;
  std::map<std::string, Json> templates;

  // Bundled rule sets go under resources and local ones under data, matching the resource and data
  // directories given to the renderer below; geosite-cn is written to both.
  Tree() {
    char pattern[] = "/tmp/tarv-render-fuzz-XXXXXX";
    // Without a scratch tree no input could be checked, so a failure here ends the whole run.
    if (mkdtemp(pattern) == nullptr) std::abort();
    root = pattern;
    namespace rt = tarv::render_test;
    for (const char* name : {"geosite-ads.srs", "geosite-cn.srs", "geoip-cn.srs", "geosite-proxy.srs",
                             "geosite-r2.srs", "geoip-private.srs"}) {
      rt::write_file(root / "resources" / "sing-box" / "rules" / name, "bundled\n");
    }
    for (const char* name : {"geosite-cn.srs", "geosite-r1.srs"}) {
      rt::write_file(root / "data" / "sing-box" / "rules" / name, "local\n");
    }
    // Each template's "@ROOT@" marks are replaced by this tree's root before parsing, so the paths
    // a template names point at the files written above; a fixture that fails to parse ends the
    // run.
    for (const char* name : {"region", "global"}) {
      const std::string text = rt::read_file(rt::fixture_dir() / "templates" / (std::string(name) + ".json"));
      Json value;
      if (!tarv::parse_json(replace_all(text, "@ROOT@", root.string()), value)) std::abort();
      templates[name] = std::move(value);
    }
    // The "empty" template is an object with no sections at all, so inputs can also drive the
    // renderer with no template structure.
    templates["empty"] = Json::object();
  }
  // Runs when the static tree is destroyed at process exit; removal errors are ignored.
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void fail(const char* what, const Json& input, const std::string& detail) {
  std::fprintf(stderr, "render: %s\n%s\ninput: %s\n", what, detail.c_str(), tarv::to_compact(input).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the tree is laid out and the templates parsed once per process and shared by every
  // input.
  static Tree tree;
  namespace rt = tarv::render_test;
  Json input;
  // Text that is not JSON, or JSON that is not an object, is skipped rather than treated as a
  // failure.
  if (!tarv::parse_json(std::string_view(reinterpret_cast<const char*>(data), size), input)) return 0;
  if (!input.is_object()) return 0;

  const Json* login = tarv::field(input, "loginData");
  const Json login_data = login ? *login : Json::object();
  const Json* settings = tarv::field(input, "settings");
  const Json* selection = tarv::field(input, "selection");
  // A missing or non-string template defaults to "region"; a name with no parsed template ends the
  // input quietly.
  const std::string name = tarv::field(input, "template") && input["template"].is_string()
                               ? input["template"].get<std::string>()
                               : "region";
  const auto chosen = tree.templates.find(name);
  if (chosen == tree.templates.end()) return 0;

  const Json* year = tarv::field(input, "year");
  std::int32_t current_year = 2026;
  // The year replaces the default only when it is a signed, non-unsigned integer that fits in 32
  // bits; any other value leaves the default in place.
  if (year && year->is_number_integer() && !year->is_number_unsigned() &&
      year->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
      year->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max()) {
    current_year = static_cast<std::int32_t>(year->get<std::int64_t>());
  }
  tarv::singbox::RenderOptions options = rt::test_options(tree.root / "data", current_year);
  options.resource_dir = tree.root / "resources";
  // An env member sets the control-API address and secret from trimmed strings; without env the
  // values from test_options stay.
  if (const Json* env = tarv::field(input, "env")) {
    options.clash_api_external_controller = tarv::trimmed_string(tarv::field(*env, "externalController"));
    options.clash_api_secret = tarv::trimmed_string(tarv::field(*env, "secret"));
  }

  auto rendered = tarv::singbox::render_runtime_config_from_template(
      login_data, rt::settings_from(settings ? *settings : Json::object()),
      rt::selection_from(selection ? *selection : Json::object()), chosen->second, options);
  // An error result means the renderer refused; an empty success means it produced no
  // configuration.
  if (!rendered) {
    // The user's secure-DNS text is the one input the renderer may refuse.
    const std::string& code = rendered.error().code;
    if (code != "SINGBOX_SECURE_DNS_INVALID" && code != "SINGBOX_SECURE_DNS_RESOLVER_MISSING") {
      fail("render failed", input, tarv::debug_form(rendered.error()));
    }
    return 0;
  }
  // Producing no configuration is accepted only when the login data resolves to no package;
  // otherwise the input is reported.
  if (!*rendered) {
    if (tarv::singbox::resolve_package_from_login_data(login_data, std::nullopt) != nullptr) {
      fail("no configuration although a package exists", input, "");
    }
    return 0;
  }

  const std::string& text = (*rendered)->config_text;
  Json config;
  tarv::JsonParseError error;
  // Node values pass through below the template's own nesting.
  if (!tarv::parse_json(text, config, &error, 4 * tarv::kMaxJsonDepth)) {
    fail("output is not JSON", input, error.reason);
  }
  // A configuration that parsed is still refused unless its text ends in a newline.
  if (text.empty() || text.back() != '\n') fail("output does not end in a newline", input, "");
  // Every problem found is printed along with the full text of the configuration.
  const auto problems = rt::structural_problems(config);
  if (!problems.empty()) {
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    fail("structural problems", input, all + text);
  }
  const Json* experimental = tarv::field(config, "experimental");
  const Json* api = experimental ? tarv::field(*experimental, "clash_api") : nullptr;
  const Json* secret = api ? tarv::field(*api, "secret") : nullptr;
  // With a secret given, the control API must carry exactly that secret; without one, it must
  // carry none. For example, env secret " s " is trimmed to "s", and the configuration must then
  // hold "secret": "s".
  if (options.clash_api_secret ? !(secret && *secret == *options.clash_api_secret) : secret != nullptr) {
    fail("control-API secret not the one given", input, "");
  }
  return 0;
}
