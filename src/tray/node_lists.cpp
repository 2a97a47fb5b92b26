/*
 * Turns the login cache's "packages" array into per-package node lists for the status-bar menu and
 * swaps them into the shared state. Each package yields its sid and its nodes, de-duplicated and
 * sorted by id through a map. Country codes are upper-cased so that menu.cpp can recognise
 * two-letter flag codes.
 */
#include "tray/node_lists.h"

#include "core/values.h"
#include "store/settings.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>
#include <string>

namespace tarv::tray {
namespace {

// Upper-cases with the root locale, so the result does not depend on the user's locale; "us" gives
// "US".
std::string unicode_upper(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::optional<std::int64_t> normalize_product_sid_from_value(const Json* value) {
  return store::normalize_product_sid(value, std::nullopt);
}

std::vector<TrayNodeOption> nodes_for_package(const Json* package) {
  const Json* nodes = package ? field(*package, "node") : nullptr;
  if (nodes == nullptr || !nodes->is_array()) return {};
  std::map<std::string, TrayNodeOption> by_id;
  for (const Json& node : *nodes) {
    if (!node.is_object()) continue;
    auto id = trimmed_string(field(node, "id"));
    // Nodes without an id are skipped, and a later node with an id already seen is dropped.
    if (!id || by_id.contains(*id)) continue;
    TrayNodeOption option;
    option.id = *id;
    // Example: [{id:"b"}, {id:"a",name:"A"}, {id:"b",name:"X"}] gives a, named "A", then b, named
    // "b".
    option.name = trimmed_string(field(node, "name")).value_or(*id);
    // An empty country stands for none.
    if (auto country = trimmed_string(field(node, "country"))) option.country = unicode_upper(*country);
    by_id.emplace(*id, std::move(option));
  }
  std::vector<TrayNodeOption> out;
  out.reserve(by_id.size());
  for (auto& [id, option] : by_id) out.push_back(std::move(option));
  return out;
}

std::vector<TrayPackageNodes> build_login_node_lists(const std::optional<Json>& login_data) {
  std::vector<TrayPackageNodes> lists;
  const Json* packages = login_data ? field(*login_data, "packages") : nullptr;
  if (packages == nullptr || !packages->is_array()) return lists;
  lists.reserve(packages->size());
  for (const Json& package : *packages) {
    TrayPackageNodes entry;
    // A package that is not an object still gets an empty entry, so the list stays aligned with
    // the array.
    if (package.is_object()) {
      entry.product_sid = normalize_product_sid_from_value(field(package, "sid"));
      entry.nodes = nodes_for_package(&package);
    }
    lists.push_back(std::move(entry));
  }
  return lists;
}

Status update_cached_login_nodes(const AppHandle& app, const std::optional<Json>& login_data) {
  auto lists = build_login_node_lists(login_data);
  const bool swapped = app.state->tray_package_nodes.with([&](std::vector<TrayPackageNodes>& stored) {
    stored = std::move(lists);
  });
  // Only a lock failure reaches here, and the list built above is then dropped.
  if (!swapped) {
    return fail("BRIDGE_STATE_LOCK_FAILED", "Failed to access tray package nodes state",
                Json{{"state", "trayPackageNodes"}});
  }
  return {};
}

}  // namespace tarv::tray
