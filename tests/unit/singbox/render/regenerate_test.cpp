// Runtime tree paths, render options with the install secret, template
// reading and regeneration of the configuration and its cached copy.
#include "core/build_settings.h"
#include "core/log.h"
#include "core/values.h"
#include "fakes/killed_writer.h"
#include "fakes/test_app.h"
#include "render_support.h"
#include "singbox/render/paths.h"
#include "singbox/render/regenerate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <random>
#include <thread>

namespace tarv::singbox {
namespace {
namespace fs = std::filesystem;
using render_test::read_file;
using render_test::write_file;

Json j(const char* text) { return Json::parse(text); }

// Masks `st_mode` with 0777 so only the permission bits are compared. For example, a regular file
// whose `st_mode` is 0100600 gives 0600.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Each path is composed as data/sing-box/… from the app's data directory. The template and binary
// paths also go through the resource version folder, and the config path does not. Composing a
// path creates nothing on disk.
TEST(Paths, RuntimeTree) {
  fakes::TestApp app;
  const fs::path a = app.dir.path() / "data";
  const std::string version = build_settings::resource_version();
  EXPECT_EQ(*runtime_config_path(app.handle()), a / "sing-box" / "config.json");
  EXPECT_EQ(*template_path(app.handle(), "other.json"), a / "sing-box" / version / "templatejsons" / "other.json");
  EXPECT_EQ(*runtime_binary_path(app.handle(), "darwin-x64"), a / "sing-box" / version / "binaries" / "darwin-x64" / "sing-box");
  EXPECT_FALSE(fs::exists(a));  // composition only

  // A handle whose shell reports no data directory makes path resolution fail with
  // APP_STORE_READ_FAILED, and `render_options` passes the same code through.
  fakes::FakeShell no_dirs;
  AppHandle handle;
  handle.shell = &no_dirs;
  const auto error = template_path(handle, "other.json");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), app_error("APP_STORE_READ_FAILED", "Failed to resolve app data directory",
                                     Json{{"reason", "no application data directory"}}));
  EXPECT_EQ(render_options(handle).error().code, "APP_STORE_READ_FAILED");

  // A resource version of only spaces must count as missing, so the override is installed just for
  // the one `template_root_path` call.
  auto values = build_settings::current();
  values.resource_version = "  ";
  build_settings::override_build_settings_for_tests(values);
  const auto missing = template_root_path(app.handle());
  // The override is reset before the `ASSERT_FALSE` below. A failing ASSERT returns from the test,
  // and resetting first keeps the blank version from leaking into later tests.
  build_settings::reset_build_settings_for_tests();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), app_error("SINGBOX_RESOURCE_VERSION_MISSING", "sing-box resourceVersion is not configured"));
  EXPECT_TRUE(runtime_config_path(app.handle()));  // needs no version
}

TEST(RenderOptions, InstallSecretIsCreatedOnceOwnerOnly) {
  fakes::TempDir dir;
  const fs::path data = dir.path() / "data";
  // The arguments are the data directory, an optional resource directory, an environment override
  // pair (external controller, secret) and the year. An empty pair means the secret comes from the
  // install file, which is created on first use.
  auto first = build_render_options(data, std::nullopt, {}, 2026);
  ASSERT_TRUE(first) << debug_form(first.error());
  ASSERT_TRUE(first->clash_api_secret);
  EXPECT_EQ(first->clash_api_secret->size(), 64u);
  const fs::path file = data / kControlApiSecretFile;
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(data), 0700u);  // created here, so owner-only
  EXPECT_EQ(read_file(file), *first->clash_api_secret);
  EXPECT_EQ(first->platform, "darwin");
  EXPECT_EQ(first->current_year, 2026);
  EXPECT_EQ(first->server_key_material, build_settings::server_key_material());
  EXPECT_EQ(first->control_api_default_address, build_settings::control_api_default_address());
  EXPECT_FALSE(first->clash_api_external_controller);

  // A second call on the same data directory reads the existing file back instead of generating a
  // new secret.
  auto second = build_render_options(data, std::nullopt, {}, 2026);
  EXPECT_EQ(second->clash_api_secret, first->clash_api_secret);

  // Other installs get other secrets.
  fakes::TempDir other;
  EXPECT_NE(build_render_options(other.path(), std::nullopt, {}, 2026)->clash_api_secret, first->clash_api_secret);

  // The environment overrides and leaves no file behind.
  fakes::TempDir env_dir;
  // With a secret given through the environment pair, the file path is never taken. So `env_dir`
  // stays without a secret file, while the controller, resource directory and year are copied into
  // the options.
  auto env = build_render_options(env_dir.path(), fs::path("/res"), {"127.0.0.1:1", "env-secret"}, 2027);
  EXPECT_EQ(env->clash_api_secret, "env-secret");
  EXPECT_EQ(env->clash_api_external_controller, "127.0.0.1:1");
  EXPECT_EQ(env->resource_dir, fs::path("/res"));
  EXPECT_FALSE(fs::exists(env_dir.path() / kControlApiSecretFile));
}

// A secret file holding only whitespace counts as absent and is replaced with a fresh 64-character
// secret. A readable secret with a loose 0644 mode is returned unchanged and its mode is tightened
// to 0600.
TEST(RenderOptions, BlankSecretFileIsReplacedAndLooseModeTightened) {
  fakes::TempDir dir;
  const fs::path file = dir.path() / kControlApiSecretFile;
  write_file(file, "  \n");
  auto fresh = load_or_create_install_secret(dir.path());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 64u);
  EXPECT_EQ(read_file(file), *fresh);

  ::chmod(file.c_str(), 0644);
  EXPECT_EQ(load_or_create_install_secret(dir.path()), fresh);
  EXPECT_EQ(mode_of(file), 0600u);
  // Only the secret file may remain in the directory, so writing the fresh secret must not leave a
  // staging file behind.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), kControlApiSecretFile);  // no staged file left
  }
}

// Eight threads race to create the secret in an empty directory. Each must return exactly what
// ended up on disk, so a thread that loses the race has to adopt the winner's file rather than
// keep its own value. An error becomes "failed", which cannot equal a 64-character file.
TEST(RenderOptions, ConcurrentFirstUsesAgreeOnOneSecret) {
  fakes::TempDir dir;
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = load_or_create_install_secret(dir.path()).value_or("failed"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, read_file(dir.path() / kControlApiSecretFile));
}

// Skipped when the environment supplies the secret, because then neither call reads the install
// file. Otherwise the client-side secret must be the one the renderer puts into the options.
TEST(RenderOptions, ClientSecretMatchesTheConfiguredOne) {
  if (env_non_empty("SINGBOX_CLASH_API_SECRET")) GTEST_SKIP() << "secret set in the environment";
  fakes::TestApp app;
  auto options = render_options(app.handle());
  ASSERT_TRUE(options);
  EXPECT_EQ(options->resource_dir, app.dir.path() / "resources");
  EXPECT_EQ(control_api_secret(app.handle()), options->clash_api_secret.value());
}

// The time points are built from `sys_days`, which is UTC. So 23:59:59 on 31 December gives 2026
// and one second later gives 2027, whatever the local zone is.
TEST(RenderOptions, UtcYearTurnsAtMidnightUtc) {
  using namespace std::chrono;
  const auto last_second = sys_days{year{2026} / December / 31} + hours{23} + minutes{59} + seconds{59};
  EXPECT_EQ(utc_year(last_second), 2026);
  EXPECT_EQ(utc_year(last_second + seconds{1}), 2027);
}

// Directory where templates for the current resource version are looked up. Nothing is created
// until a test writes a file there.
struct TemplateTree {
  fakes::TestApp app;
  fs::path root = app.dir.path() / "data" / "sing-box" / build_settings::resource_version() / "templatejsons";
};

// "russia" searches russia.json and then other.json. Once other.json exists it is the fallback,
// and once russia.json exists it takes precedence. The parsed value is returned as is, even when
// it is an array.
TEST(Templates, SearchOrder) {
  TemplateTree t;
  auto missing = read_template_for_region(t.app.handle(), "russia");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "SINGBOX_TEMPLATE_NOT_FOUND");
  EXPECT_EQ(missing.error().message, "Cannot locate sing-box template for region");
  EXPECT_EQ(*missing.error().details,
            Json({{"region", "russia"},
                  {"searchedPaths", {(t.root / "russia.json").string(), (t.root / "other.json").string()}}}));
  // These three regions each search a single path; for "other" the region file is other.json
  // itself.
  for (const char* region : {"other", "Iran", ""}) {
    auto e = read_template_for_region(t.app.handle(), region);
    ASSERT_FALSE(e);
    EXPECT_EQ((*e.error().details)["searchedPaths"].size(), 1u) << region;
  }

  write_file(t.root / "other.json", R"({"o":1})");
  auto fallback = read_template_for_region(t.app.handle(), "russia");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->first, t.root / "other.json");
  write_file(t.root / "russia.json", "[1]");
  auto own = read_template_for_region(t.app.handle(), "russia");
  EXPECT_EQ(own->first, t.root / "russia.json");
  EXPECT_EQ(own->second, j("[1]"));  // not checked for an object here
}

TEST(Templates, UnreadableAndInvalid) {
  TemplateTree t;
  // The byte 0xFF never appears in valid UTF-8. Such a file is reported with the NOT_FOUND code
  // but the "Cannot read" message and its path, while text that is valid but not JSON gets
  // INVALID_JSON with a reason.
  write_file(t.root / "iran.json", "{\"a\":\"\xFF\"}");
  auto bad_utf8 = read_template_for_region(t.app.handle(), "iran");
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(bad_utf8.error().code, "SINGBOX_TEMPLATE_NOT_FOUND");
  EXPECT_EQ(bad_utf8.error().message, "Cannot read sing-box template for region");
  EXPECT_EQ((*bad_utf8.error().details)["templatePath"], (t.root / "iran.json").string());

  write_file(t.root / "iran.json", "{broken");
  auto bad_json = read_template_for_region(t.app.handle(), "iran");
  ASSERT_FALSE(bad_json);
  EXPECT_EQ(bad_json.error().code, "SINGBOX_TEMPLATE_INVALID_JSON");
  EXPECT_EQ(bad_json.error().message, "Failed to parse sing-box template JSON");
  EXPECT_TRUE((*bad_json.error().details).contains("reason"));
}

// With no file, the result is a success holding nullopt. A directory at the config path is a read
// failure. A file's text is returned verbatim, not parsed, which is why "text as is" passes.
TEST(RuntimeConfig, ReadCurrent) {
  fakes::TestApp app;
  EXPECT_EQ(*read_current_runtime_config(app.handle()), std::nullopt);
  const fs::path config = app.dir.path() / "data" / "sing-box" / "config.json";
  fs::create_directories(config);
  auto dir = read_current_runtime_config(app.handle());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().code, "SINGBOX_CONFIG_READ_FAILED");
  EXPECT_EQ(dir.error().message, "Failed to read sing-box config file");
  fs::remove(config);
  write_file(config, "text as is");
  EXPECT_EQ(*read_current_runtime_config(app.handle()), "text as is");
}

// A missing file compares as false, not as an error. The 20000-byte cases catch a length mismatch
// either way and a difference at the first or the last byte, which lies in a later chunk. An empty
// file matches empty contents.
TEST(RuntimeConfig, FileMatchesContents) {
  fakes::TempDir dir;
  const fs::path file = dir.path() / "f";
  EXPECT_FALSE(*file_matches_contents(file, "abc"));
  std::string big(20000, 'x');
  write_file(file, big);
  EXPECT_TRUE(*file_matches_contents(file, big));
  EXPECT_FALSE(*file_matches_contents(file, big + "x"));
  EXPECT_FALSE(*file_matches_contents(file, big.substr(1)));
  std::string late = big;
  late[19999] = 'y';  // differs in the second chunk
  EXPECT_FALSE(*file_matches_contents(file, late));
  std::string early = big;
  early[0] = 'y';
  EXPECT_FALSE(*file_matches_contents(file, early));
  write_file(file, "");
  EXPECT_TRUE(*file_matches_contents(file, ""));
}

// The name joins sid, region, ad-block and privacy, in the form
// runtime-sid-<sid>-<region>-<ad>-<privacy>-v2.json. A negative sid keeps its sign, giving the
// double dash in "sid--5", and a missing sid becomes "unknown".
TEST(RuntimeConfig, CacheFileNames) {
  RenderedRuntimeConfig r;
  r.sid = -5;
  r.region = "other";
  r.ad_block = "on";
  r.privacy = "off";
  EXPECT_EQ(cache_file_name(r), "runtime-sid--5-other-on-off-v2.json");
  r.sid.reset();
  r.region = "iran";
  EXPECT_EQ(cache_file_name(r), "runtime-sid-unknown-iran-on-off-v2.json");
}

// The login holds one package (sid 1234) with one trojan node "n". The settings select region iran
// with primary ad blocking, and SetUp writes a minimal iran template holding only the direct and
// block outbounds.
struct Regeneration : ::testing::Test {
  fakes::TestApp app;
  fs::path runtime = app.dir.path() / "data" / "sing-box";
  Json login = j(R"({"packages":[{"sid":1234,"uuid":"u","node":[{"id":"n","type":"trojan","address":"n","client_port":443}]}]})");
  store::Settings settings;
  store::UserSelection selection;

  void SetUp() override {
    settings.usage_region = "iran";
    settings.ad_block_primary_enabled = true;
    write_file(runtime / build_settings::resource_version() / "templatejsons" / "iran.json",
               R"({"outbounds":[{"tag":"direct","type":"direct"},{"tag":"block","type":"block"}]})");
  }
};

// The first regeneration must write the config and its cache copy with identical text, owner-only
// files in owner-only directories. The text must also be what `render_config_from_state` gives for
// the same state.
TEST_F(Regeneration, WritesOwnerOnlyThenOnlyOnChange) {
  std::mutex lock;
  std::vector<std::string> lines;
  log::set_capture([&](log::Level, std::string_view, std::string_view message) {
    std::lock_guard guard(lock);
    lines.emplace_back(message);
  });
  auto first = regenerate_config_from_state(app.handle(), login, settings, selection);
  ASSERT_TRUE(first && *first) << (first ? "" : debug_form(first.error()));
  const auto& r = **first;
  EXPECT_EQ(r.sid, 1234);
  EXPECT_EQ(r.config_path, runtime / "config.json");
  EXPECT_EQ(r.cache_path, runtime / "cache" / "runtime-sid-1234-iran-on-off-v2.json");
  EXPECT_EQ(r.region, "iran");
  EXPECT_EQ(r.ad_block, "on");
  EXPECT_EQ(r.privacy, "off");
  EXPECT_EQ(r.node_count, 1u);
  EXPECT_FALSE(r.secure_dns);
  const std::string text = read_file(r.config_path);
  EXPECT_EQ(read_file(r.cache_path), text);
  EXPECT_EQ(*render_config_from_state(app.handle(), login, settings, selection), text);
  EXPECT_EQ(*read_current_runtime_config(app.handle()), text);
  EXPECT_EQ(mode_of(r.config_path), 0600u);
  EXPECT_EQ(mode_of(r.cache_path), 0600u);
  EXPECT_EQ(mode_of(runtime), 0700u);
  EXPECT_EQ(mode_of(runtime / "cache"), 0700u);

  // Age both files; an unchanged regeneration must not touch them.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(r.config_path, old);
  fs::last_write_time(r.cache_path, old);
  // The same state renders the same text, which is compared with both files on disk, so neither is
  // rewritten and their 400-day-old times stay.
  auto second = regenerate_config_from_state(app.handle(), login, settings, selection);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(fs::last_write_time(r.config_path), old);
  EXPECT_EQ(fs::last_write_time(r.cache_path), old);

  // Only the missing file is written again.
  fs::remove(r.config_path);
  // The removed config is written again while the cache copy, still equal, keeps its old time.
  ASSERT_TRUE(regenerate_config_from_state(app.handle(), login, settings, selection));
  EXPECT_EQ(read_file(r.config_path), text);
  EXPECT_EQ(fs::last_write_time(r.cache_path), old);

  // A changed state rewrites the configuration and adds its own cache copy.
  selection.mode_key = "mode.global";
  auto changed = regenerate_config_from_state(app.handle(), login, settings, selection);
  ASSERT_TRUE(changed && *changed);
  EXPECT_NE(read_file(r.config_path), text);
  EXPECT_EQ((*changed)->cache_path, r.cache_path);  // same combination, same copy
  EXPECT_NE(fs::last_write_time(r.cache_path), old);
  log::set_capture(nullptr);

  // Across the four regenerations, exactly three log lines must equal this text. No captured line
  // may contain the control API secret.
  int logged = 0;
  for (const auto& line : lines) {
    if (line == "[sing-box] Generated runtime config: path=" + r.config_path.string() + " mode=mode.smart node=n") ++logged;
  }
  EXPECT_EQ(logged, 3);
  const std::string secret = control_api_secret(app.handle()).value();
  for (const auto& line : lines) EXPECT_EQ(line.find(secret), std::string::npos);
}

// The second regeneration has an unchanged state, yet it must still bring a 0644 config back to
// 0600.
TEST_F(Regeneration, LooseModesAreTightened) {
  ASSERT_TRUE(regenerate_config_from_state(app.handle(), login, settings, selection));
  ::chmod((runtime / "config.json").c_str(), 0644);
  ASSERT_TRUE(regenerate_config_from_state(app.handle(), login, settings, selection));
  EXPECT_EQ(mode_of(runtime / "config.json"), 0600u);
}

// With no package there is nothing to render. Both calls succeed empty, and the runtime directory
// removed first is not recreated.
TEST_F(Regeneration, NoPackageTouchesNothing) {
  fs::remove_all(runtime);
  const Json empty = j(R"({"packages":[]})");
  auto none = regenerate_config_from_state(app.handle(), empty, settings, selection);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(*render_config_from_state(app.handle(), empty, settings, selection), std::nullopt);
  EXPECT_FALSE(fs::exists(runtime));
}

TEST_F(Regeneration, ErrorsPassThrough) {
  settings.secure_dns = "dns.example";  // a domain, and the template has no resolver
  // The DNS error must surface before anything is written, so no config file appears.
  auto dns = regenerate_config_from_state(app.handle(), login, settings, selection);
  ASSERT_FALSE(dns);
  EXPECT_EQ(dns.error().code, "SINGBOX_SECURE_DNS_RESOLVER_MISSING");
  EXPECT_FALSE(fs::exists(runtime / "config.json"));

  settings.secure_dns.clear();
  // A directory in place of config.json makes the comparison read fail. No cache directory exists
  // afterwards, because the comparison runs before the cache directory is prepared.
  fs::create_directories(runtime / "config.json");
  auto unreadable = regenerate_config_from_state(app.handle(), login, settings, selection);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code, "SINGBOX_CONFIG_READ_FAILED");
  EXPECT_EQ((*unreadable.error().details)["path"], (runtime / "config.json").string());
  EXPECT_FALSE(fs::exists(runtime / "cache"));  // nothing created before the comparison

  fs::remove(runtime / "config.json");
  // A regular file where the cache directory belongs makes preparing it fail. Since config.json is
  // still absent afterwards, the cache directory is prepared before the config is written.
  write_file(runtime / "cache", "a file where the directory belongs");
  auto blocked = regenerate_config_from_state(app.handle(), login, settings, selection);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, "SINGBOX_CONFIG_WRITE_FAILED");
  EXPECT_EQ(blocked.error().message, "Failed to prepare sing-box config cache directory");
  EXPECT_FALSE(fs::exists(runtime / "config.json"));
}

// A configuration whose every byte depends on n, so a torn file cannot pass.
std::string numbered_config(unsigned long n) {
  // The token n·2654435761 mod 1000003 is repeated until the text reaches 6000 characters, so a
  // cut-off write cannot parse. For example, n = 1 gives "427799," repeated 858 times, which is
  // 6006 characters.
  std::string blob;
  while (blob.size() < 6000) blob += std::to_string(n * 2654435761u % 1000003) + ",";
  // The compact text is compared byte for byte in `numbered_in`, so the same n must always produce
  // the same text.
  return to_compact(Json{{"blob", blob}, {"n", n}});
}

// The number a written configuration holds; none when missing; a failure when torn.
std::expected<std::optional<unsigned long>, std::string> numbered_in(const fs::path& path) {
  // A missing file is a valid outcome, for a writer killed before its first write, and is reported
  // as no value rather than a failure.
  if (!fs::exists(path)) return std::optional<unsigned long>();
  const std::string text = read_file(path);
  Json v;
  if (!parse_json(text, v) || !v.is_object() || !v.contains("n") || !v["n"].is_number_unsigned()) {
    return std::unexpected("not a whole configuration: " + text.substr(0, 60));
  }
  const auto n = v["n"].get<unsigned long>();
  // Text that parses but differs from the text regenerated for its n also counts as torn.
  if (text != numbered_config(n)) return std::unexpected("configuration " + std::to_string(n) + " is torn");
  return std::optional(n);
}

// Writers of configuration n, n+1, ... killed inside a replacement (or at a
// random moment) leave the configuration and its cached copy old or new.
TEST(RuntimeConfig, KilledWritersNeverLeaveATornConfiguration) {
  fakes::TempDir tmp;
  // There are eight lanes, each with its own runtime root, and 15 batches, each of which kills one
  // writer per lane.
  constexpr int kLanes = 8, kBatches = 15;
  // Per value: the cached copy first, then "config.json".
  constexpr int kFiles = 2;
  // `last` holds the value each file had after the previous batch. `next` is the first value the
  // next writer of the lane writes.
  struct Lane {
    fs::path root;
    std::optional<unsigned long> last[kFiles];
    unsigned long next = 1;
  };
  std::vector<Lane> lanes(kLanes);
  for (int l = 0; l < kLanes; ++l) lanes[l].root = tmp.path() / ("runtime-" + std::to_string(l));
  RenderedRuntimeConfig rendered;
  rendered.sid = 7;
  rendered.region = "other";
  rendered.ad_block = "on";
  rendered.privacy = "off";
  // The order matches the write order of one value: the cached copy first, then config.json.
  const auto paths = [&](const Lane& lane) {
    return std::array<fs::path, kFiles>{lane.root / "cache" / cache_file_name(rendered), lane.root / "config.json"};
  };

  // The seed goes into every failure message, so a failing interleaving can be replayed.
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> delay_us(0, 3000);
  // Replacement indexes 0 to 5 cover three values of two files each. The step is cast to one of
  // three `WriteStep` values.
  std::uniform_int_distribution<int> replacement(0, 3 * kFiles - 1);
  std::uniform_int_distribution<int> step(0, 2);
  int held = 0;
  for (int batch = 0; batch < kBatches; ++batch) {
    std::vector<fakes::WriterRound> rounds;
    for (int l = 0; l < kLanes; ++l) {
      fakes::WriterRound round;
      // Five of every six lane and batch pairs get a stop point inside a replacement. The others
      // are killed at a random moment after their delay.
      if ((batch + l) % 6 != 5) round.at = fakes::StopAt{replacement(rng), static_cast<store::WriteStep>(step(rng))};
      // A held writer stops within three values: one that runs past ten
      // never reached its replacement.
      const unsigned long count = round.at ? 10 : 100000;
      // The writer reports "ready" on the given descriptor before writing. It exits with 6 if that
      // report fails and with 3 if a write fails, so a failed write shows up as an exit code.
      round.writer = [root = lanes[l].root, first = lanes[l].next, count, rendered](int report) mutable {
        if (::write(report, "ready\n", 6) != 6) ::_exit(6);
        for (unsigned long n = first; n < first + count; ++n) {
          rendered.config_text = numbered_config(n);
          if (!write_rendered_config(root, rendered)) ::_exit(3);
        }
      };
      round.delay = std::chrono::microseconds(delay_us(rng));
      rounds.push_back(std::move(round));
    }
    const auto results = fakes::kill_writers(rounds);
    for (int l = 0; l < kLanes; ++l) {
      Lane& lane = lanes[l];
      const auto& at = rounds[l].at;
      const std::string where = " (batch " + std::to_string(batch) + ", lane " + std::to_string(l) + ", seed " +
                                std::to_string(seed) + ")";
      ASSERT_TRUE(results[l]) << results[l].error() << where;
      if (at) ++held;
      const auto files = paths(lane);
      // `highest` starts at next − 1, so a lane whose writer wrote nothing keeps its `next`.
      unsigned long highest = lane.next - 1;
      for (int i = 0; i < kFiles; ++i) {
        const auto got = numbered_in(files[i]);
        ASSERT_TRUE(got) << got.error() << where;
        // Once a file held a value it must still exist in a later batch, and its value must never
        // go down.
        ASSERT_TRUE(!lane.last[i] || (*got && **got >= *lane.last[i])) << files[i] << " went back" << where;
        if (at) {
          // Held in replacement k: value next + k / 2 of file k % 2.
          const unsigned long value = lane.next + static_cast<unsigned long>(at->replacement / kFiles);
          const int in_flight = at->replacement % kFiles;
          const bool has_new = i < in_flight || (i == in_flight && at->step == store::WriteStep::Renamed);
          // For the first value of the batch, the old state is whatever the file held before the
          // batch, which may be no file at all.
          const std::optional<unsigned long> old = value == lane.next ? lane.last[i] : std::optional(value - 1);
          EXPECT_EQ(*got, has_new ? std::optional(value) : old) << files[i] << where;
        }
        lane.last[i] = *got;
        if (*got) highest = std::max(highest, **got);
      }
      // The next writer starts after the highest value found on disk, so values keep rising from
      // batch to batch.
      lane.next = highest + 1;
    }
  }
  // Per batch, one or two of the eight lanes are unheld, so held rounds must reach at least 8 × 15
  // × 4 / 6 = 80.
  EXPECT_GE(held, kLanes * kBatches * 4 / 6);
  // Every surviving file must keep mode 0600, even after writers were killed mid-replacement.
  for (const auto& lane : lanes) {
    for (const auto& f : paths(lane)) {
      if (fs::exists(f)) {
        EXPECT_EQ(mode_of(f), 0600u) << f;
      }
    }
  }
}

}  // namespace
}  // namespace tarv::singbox
