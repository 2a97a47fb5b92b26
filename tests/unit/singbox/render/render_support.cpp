/*
 * Supports the golden tests of the sing-box renderer. render_fixture reads a fixture's input.json
 * and writes any rule-set files it lists into a scratch tree under the caller's root. It then
 * builds settings, selection and options from the same JSON and renders the template. In the
 * result, every occurrence of the root path becomes "@ROOT@", so the text does not depend on where
 * the scratch directory lives. compare_golden then checks that text against a stored file, or
 * rewrites the file when TARV_UPDATE_GOLDENS is set. The file helpers throw runtime_error on
 * unreadable or unparsable input, so a broken fixture fails the test rather than rendering
 * defaults.
 */
#include "render_support.h"

#include "core/values.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tarv::render_test {
namespace fs = std::filesystem;

// Anchored at TARV_SOURCE_DIR rather than the working directory, so fixtures are found wherever
// the test binary runs.
fs::path fixture_dir() { return fs::path(TARV_SOURCE_DIR) / "tests" / "fixtures" / "render"; }

std::string read_file(const fs::path& path) {
  // Binary mode keeps line endings byte for byte, which the golden comparison depends on.
  std::ifstream in(path, std::ios::binary);
  // A missing fixture throws with its path instead of yielding an empty text that would parse or
  // compare misleadingly.
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  // Parent directories are created first, so callers may write into nested paths of a fresh
  // scratch tree.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

Json read_json(const fs::path& path) {
  Json value;
  JsonParseError error;
  // The message joins the path with the parser's reason, so a failing test names the fixture that
  // is broken.
  if (!parse_json(read_file(path), value, &error)) throw std::runtime_error(path.string() + ": " + error.reason);
  return value;
}

// Only keys present with the expected JSON type are copied; anything else keeps the Settings
// default. A string "true" for a boolean key is ignored, and string keys pass through
// trimmed_string, so a value it returns nothing for is skipped.
store::Settings settings_from(const Json& json) {
  store::Settings s;
  if (auto v = trimmed_string(field(json, "usageRegion"))) s.usage_region = *v;
  if (const Json* v = field(json, "adBlockPrimaryEnabled"); v && v->is_boolean()) s.ad_block_primary_enabled = *v;
  if (const Json* v = field(json, "privacyProtectionEnabled"); v && v->is_boolean()) {
    s.privacy_protection_enabled = *v;
  }
  if (auto v = trimmed_string(field(json, "secureDns"))) s.secure_dns = *v;
  return s;
}

store::UserSelection selection_from(const Json& json) {
  store::UserSelection s;
  // modeKey is taken as stored, without trimming, unlike nodeId below.
  if (const Json* v = field(json, "modeKey"); v && v->is_string()) s.mode_key = *v;
  if (auto v = trimmed_string(field(json, "nodeId"))) s.node_id = *v;
  // Only an integer JSON number counts: 1234 is read, while "1234" or 1234.5 leave product_sid
  // unset.
  if (const Json* v = field(json, "productSid"); v && v->is_number_integer()) s.product_sid = v->get<std::int64_t>();
  return s;
}

// Environment-derived options such as the clash API values are left at their defaults; the key
// material is the fixed test constant.
singbox::RenderOptions test_options(const fs::path& app_data_dir, std::int32_t year) {
  singbox::RenderOptions options;
  options.app_data_dir = app_data_dir;
  options.current_year = year;
  options.server_key_material = kTestKeyMaterial;
  return options;
}

namespace {

// The search resumes past the inserted text, so a replacement that contains `from` is not
// rescanned. Example: replace_all("x@ROOT@y@ROOT@", "@ROOT@", "/r") gives "x/ry/r".
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Used for template text after substitution, which has no path of its own, hence the generic label
// in the error.
Json parse_or_throw(const std::string& text) {
  Json value;
  JsonParseError error;
  if (!parse_json(text, value, &error)) throw std::runtime_error("bad fixture JSON: " + error.reason);
  return value;
}

}  // namespace

FixtureRender render_fixture(const std::string& name, const fs::path& root,
                             std::optional<std::int32_t> year_override) {
  // Each fixture is a folder named by `name` below fixture_dir(), with input.json as its entry
  // point.
  const Json input = read_json(fixture_dir() / name / "input.json");
  const fs::path data = root / "data";
  const fs::path resources = root / "resources";
  // The data directory is created even when the fixture lists no local rule sets, since it becomes
  // app_data_dir.
  fs::create_directories(data);
  // bundledRuleSets maps file names to contents, written under resources/sing-box/rules;
  // localRuleSets below does the same under data/sing-box/rules.
  if (const Json* files = field(input, "bundledRuleSets")) {
    for (const auto& [file, content] : files->items()) {
      write_file(resources / "sing-box" / "rules" / file, content.get<std::string>());
    }
  }
  if (const Json* files = field(input, "localRuleSets")) {
    for (const auto& [file, content] : files->items()) {
      write_file(data / "sing-box" / "rules" / file, content.get<std::string>());
    }
  }
  // The fixture's "year" defaults to 2026. The override is applied afterwards, so a test can force
  // a year whatever the fixture says.
  singbox::RenderOptions options = test_options(data, input.value("year", 2026));
  if (year_override) options.current_year = *year_override;
  options.resource_dir = resources;
  // Both values go through trimmed_string, so an env object lacking a key leaves that option with
  // whatever trimmed_string yields for it.
  if (const Json* env = field(input, "env")) {
    options.clash_api_external_controller = trimmed_string(field(*env, "externalController"));
    options.clash_api_secret = trimmed_string(field(*env, "secret"));
  }
  // The fixture's keyMaterial replaces kTestKeyMaterial only when trimmed_string produces a value.
  if (auto material = trimmed_string(field(input, "keyMaterial"))) options.server_key_material = *material;

  // Templates may name files of the scratch tree as "@ROOT@/...".
  Json template_root = input.contains("templateFile")
                           ? parse_or_throw(replace_all(read_file(fixture_dir() / "templates" /
                                                                  input.at("templateFile").get<std::string>()),
                                                        "@ROOT@", path_to_string(root)))
                           : input.at("template");
  // The template comes from templateFile, read from fixture_dir()/templates with "@ROOT@" replaced
  // by the real root, when that key exists; otherwise it comes from the inline "template". Missing
  // settings or selection become empty objects, so every field keeps its default.
  auto rendered = singbox::render_runtime_config_from_template(
      input.at("loginData"), settings_from(input.value("settings", Json::object())),
      selection_from(input.value("selection", Json::object())), std::move(template_root), options);
  // A render error throws with its debug form. A success may still carry no configuration, which
  // leaves `text` empty.
  if (!rendered) throw std::runtime_error("render failed: " + debug_form(rendered.error()));
  FixtureRender out;
  out.rendered = std::move(*rendered);
  // The reverse substitution turns the scratch path back into "@ROOT@", so the same golden file
  // matches on every machine.
  if (out.rendered) out.text = replace_all(out.rendered->config_text, path_to_string(root), "@ROOT@");
  return out;
}

std::string compare_golden(const fs::path& golden, const std::string& actual) {
  // With the variable set, the golden file is overwritten and the call reports no difference,
  // whatever it held before.
  if (std::getenv("TARV_UPDATE_GOLDENS") != nullptr) {
    write_file(golden, actual);
    return {};
  }
  const std::string expected = read_file(golden);
  if (expected == actual) return {};
  // The texts differ, so they are walked line by line to find the first line that disagrees.
  std::istringstream e(expected), a(actual);
  std::string le, la;
  for (int line = 1;; ++line) {
    const bool he = static_cast<bool>(std::getline(e, le));
    const bool ha = static_cast<bool>(std::getline(a, la));
    // Both ran out on the same line with equal lines, e.g. expected "a\n" against actual "a":
    // getline yields "a" from each, then both end.
    if (!he && !ha) return "texts differ only in their final bytes";
    if (le != la || he != ha) {
      return "line " + std::to_string(line) + ": expected [" + (he ? le : "<end>") + "] got [" + (ha ? la : "<end>") +
             "]";
    }
  }
}

}  // namespace tarv::render_test
