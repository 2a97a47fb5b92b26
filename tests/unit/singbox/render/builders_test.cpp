// Node outbound builders, TLS and transports, and the Shadowsocks-2022 keys.
#include "singbox/render/common.h"
#include "singbox/render/outbounds.h"
#include "singbox/render/transport.h"

#include <gtest/gtest.h>

namespace tarv::singbox {
namespace {

// Every builder receives this tag and server, and port 443.
const std::string kTag = "n1", kServer = "example.net";
// Key material for the Shadowsocks builder and the key functions; the expected keys below are
// derived from it.
constexpr const char* kMaterial = "Ab3dEf6hIj9lMn2pQr5tUv8xYz1bCd4fGh7jKl0nOp3rSt6vWx9zAb2dEf5hIj8l";

Json j(const char* text) { return Json::parse(text); }

// http and socks take no node. Any type not listed, "shadowsocks" included, falls through to the
// Shadowsocks builder with year 2026 unless another year is given.
std::optional<Json> build(const std::string& type, Credential cred, const Json& node, std::int32_t year = 2026) {
  if (type == "http") return build_http(cred, kTag, kServer, 443);
  if (type == "socks") return build_socks(cred, kTag, kServer, 443);
  if (type == "vmess") return build_vmess(cred, kTag, kServer, 443, node);
  if (type == "vless") return build_vless(cred, kTag, kServer, 443, node);
  if (type == "trojan") return build_trojan(cred, kTag, kServer, 443, node);
  if (type == "anytls") return build_anytls(cred, kTag, kServer, 443, node);
  if (type == "hysteria2") return build_hysteria(cred, kTag, kServer, 443, node);
  return build_shadowsocks(cred, kTag, kServer, 443, node, year, kMaterial);
}

// Every builder returns nullopt for a missing credential, even with a node that is otherwise
// usable.
TEST(Builders, NoCredentialNoOutbound) {
  const Json node = j(R"({"encryption":"aes-128-gcm"})");
  for (const char* type : {"http", "socks", "vmess", "vless", "trojan", "anytls", "hysteria2", "shadowsocks"}) {
    EXPECT_FALSE(build(type, std::nullopt, node).has_value()) << type;
  }
}

// server_port must be a JSON integer, not a float, and the node's metadata keys must never be
// copied into the outbound.
TEST(Builders, CommonKeysAndNothingElseOfTheNode) {
  const Json node = j(R"({"id":"x","name":"N","country":"JP","domain_resolver":"d","encryption":"aes-128-gcm"})");
  for (const char* type : {"http", "socks", "vmess", "vless", "trojan", "anytls", "hysteria2", "shadowsocks"}) {
    const auto out = build(type, "cred", node);
    ASSERT_TRUE(out) << type;
    EXPECT_EQ((*out)["tag"], kTag);
    EXPECT_EQ((*out)["server"], kServer);
    EXPECT_EQ((*out)["server_port"], 443);
    EXPECT_TRUE((*out)["server_port"].is_number_integer());
    for (const char* key : {"id", "name", "country", "domain_resolver"}) EXPECT_FALSE(out->contains(key)) << type << key;
  }
}

// Expected outbounds are compared as parsed JSON, so key order in the strings does not matter. The
// rows show that only a string tls value turns TLS on: boolean true gives none, and "00" counts.
// REALITY adds the vision flow. HTTP/2 becomes transport type http, and the host in httpSettings
// wins over the top-level one. trojan and anytls get TLS even with "none", and hysteria2 trims its
// SNI.
TEST(Builders, WholeOutbounds) {
  struct Case {
    const char* type;
    const char* node;
    const char* expected;
  };
  const Case cases[] = {
      {"socks", "{}",
       R"({"password":"c","server":"example.net","server_port":443,"tag":"n1","type":"socks","username":"c","version":"5"})"},
      {"vmess", R"({"tls":true,"network":"h2"})",
       R"({"alter_id":0,"security":"auto","server":"example.net","server_port":443,"tag":"n1","type":"vmess","uuid":"c"})"},
      {"vmess", R"({"tls":"00","network":"httpupgrade"})",
       R"({"alter_id":0,"security":"auto","server":"example.net","server_port":443,"tag":"n1",
           "tls":{"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"}},"type":"vmess","uuid":"c"})"},
      {"vless", R"({"tls":"none","encryption":"pk","network":"grpc","network_settings_json":{"realitySettings":{"shortIds":["a"]}}})",
       R"({"packet_encoding":"packetaddr","server":"example.net","server_port":443,"tag":"n1",
           "transport":{"type":"grpc"},"type":"vless","uuid":"c"})"},
      {"vless", R"({"tls":"Reality","network":"h2","network_settings_json":{"host":"top","httpSettings":{"host":"inner","path":"/p"}}})",
       R"({"flow":"xtls-rprx-vision","packet_encoding":"packetaddr","server":"example.net","server_port":443,"tag":"n1",
           "tls":{"enabled":true,"reality":{"enabled":true,"public_key":"","short_id":""},"utls":{"enabled":true,"fingerprint":"chrome"}},
           "transport":{"host":["inner"],"path":"/p","type":"http"},"type":"vless","uuid":"c"})"},
      {"vless", R"({"tls":"reality","network":"grpc","network_settings_json":{"grpcSettings":"no object","serviceName":"top"}})",
       R"({"packet_encoding":"packetaddr","server":"example.net","server_port":443,"tag":"n1",
           "tls":{"enabled":true,"reality":{"enabled":true,"public_key":"","short_id":""},"utls":{"enabled":true,"fingerprint":"chrome"}},
           "transport":{"service_name":"top","type":"grpc"},"type":"vless","uuid":"c"})"},
      {"vless", R"({"tls":"tls","network":"h2","network_settings_json":{"host":"top","httpSettings":{"host":"inner"}}})",
       R"({"packet_encoding":"packetaddr","server":"example.net","server_port":443,"tag":"n1",
           "tls":{"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"}},
           "transport":{"host":["top"],"type":"http"},"type":"vless","uuid":"c"})"},
      {"trojan", R"({"tls":"none","network":"tcp","network_settings_json":{"header":{"type":"http"}}})",
       R"({"password":"c","server":"example.net","server_port":443,"tag":"n1",
           "tls":{"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"}},"type":"trojan"})"},
      {"anytls", R"({"tls":"none","network":"ws"})",
       R"({"password":"c","server":"example.net","server_port":443,"tag":"n1",
           "tls":{"alpn":["h2","http/1.1"],"enabled":true},"type":"anytls"})"},
      {"hysteria2", R"({"snidomain":" h.example "})",
       R"({"password":"c","server":"example.net","server_port":443,"tag":"n1",
           "tls":{"enabled":true,"server_name":"h.example"},"type":"hysteria2"})"},
      {"shadowsocks", R"({"encryption":"2022-BLAKE3-AES-128-GCM"})",
       R"({"method":"2022-BLAKE3-AES-128-GCM","password":"c","server":"example.net","server_port":443,"tag":"n1","type":"shadowsocks"})"},
  };
  for (const auto& c : cases) {
    const auto out = build(c.type, "c", j(c.node));
    ASSERT_TRUE(out) << c.type << " " << c.node;
    // The actual dump is printed so a failing row shows the whole outbound.
    EXPECT_EQ(*out, j(c.expected)) << c.type << " " << c.node << "\n" << out->dump();
  }
}

// A method that is blank after trimming yields no outbound.
TEST(Builders, ShadowsocksWithoutMethodIsDropped) {
  EXPECT_FALSE(build("shadowsocks", "cred", j(R"({"encryption":"  "})")));
}

// A 16-byte key encodes to 24 base64 characters and a 32-byte key to 44. The year can be negative
// and still gives a key, and a different year gives a different server key.
TEST(Builders, Shadowsocks2022Keys) {
  EXPECT_EQ(year_to_server_key(16, 2026, kMaterial), "MjAyNkFiM2RFZjZoSWo5bA==");  // "2026Ab3dEf6hIj9l"
  EXPECT_EQ(year_to_server_key(32, 2026, kMaterial).size(), 44u);
  EXPECT_EQ(year_to_server_key(16, -5, kMaterial), "LTVBYjNkRWY2aElqOWxNbg==");  // "-5Ab3dEf6hIj9lMn"
  EXPECT_NE(year_to_server_key(16, 2026, kMaterial), year_to_server_key(16, 2027, kMaterial));
  EXPECT_EQ(uuid_to_user_key("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", 16), "MGYxZTJkM2MtNGI1YS02OQ==");
  EXPECT_EQ(uuid_to_user_key("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", 32).size(), 44u);
  EXPECT_EQ(uuid_to_user_key("short", 16), "c2hvcnQ=");  // shorter than N: encoded whole
  EXPECT_EQ(uuid_to_user_key("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "w6nDqQ==");  // characters, not bytes

  const auto out = build("shadowsocks", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
                         j(R"({"encryption":" 2022-blake3-aes-256-gcm "})"));
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["method"], "2022-blake3-aes-256-gcm");
  const std::string password = (*out)["password"];
  // The password is the server key, ":", then the user key. Each 32-byte key encodes to
  // ceil(32/3)*4 = 44 characters, so the total is 44 + 1 + 44.
  ASSERT_EQ(password.size(), 44u + 1 + 44u);
  EXPECT_EQ(password[44], ':');

  // Key length is counted in characters, not bytes, as the two-byte é row shows.
  EXPECT_TRUE(fits_key_length("0123456789abcdef", 16));
  EXPECT_FALSE(fits_key_length("0123456789abcde", 16));
  EXPECT_FALSE(fits_key_length("\xC3\xA9" "123456789abcdef", 16));  // 16 characters, 17 bytes
}

TEST(Tls, HasTls) {
  struct Case {
    const char* value;
    bool expected;
  };
  // Only strings count as TLS. "none" in any case, "0" and blank strings, once trimmed, mean no
  // TLS, while "00" and "off" mean TLS. Booleans and numbers are never TLS.
  const Case cases[] = {{R"("NONE")", false}, {R"(" 0 ")", false}, {R"("  ")", false}, {"true", false},
                        {"1", false},         {R"("00")", true},   {R"("off")", true}, {R"("tls")", true}};
  for (const auto& c : cases) {
    const Json v = j(c.value);
    EXPECT_EQ(has_tls(&v), c.expected) << c.value;
  }
  EXPECT_FALSE(has_tls(nullptr));
}

TEST(Transport, ParseNetworkSettings) {
  const Json object = j(R"({"path":"/a","headers":{"Host":"h"}})");
  const Json text = Json(object.dump());
  EXPECT_EQ(parse_network_settings(&object), object);
  EXPECT_EQ(parse_network_settings(&text), object);
  // Anything other than an object or a string holding exactly one JSON object yields an empty
  // object. That covers an array inside a string, trailing text, a number, blanks and broken JSON.
  for (const char* bad : {R"("[1,2]")", R"("{\"a\":1} x")", "5", R"("  ")", R"("{broken")"}) {
    const Json v = j(bad);
    EXPECT_EQ(parse_network_settings(&v), Json::object()) << bad;
  }
  EXPECT_EQ(parse_network_settings(nullptr), Json::object());
}

TEST(Transport, WebSocketGrpcAndTcp) {
  Json t = Json::object();
  // A lower-case "host" header is not taken, so only the type is set.
  apply_ws_transport(t, j(R"({"headers":{"host":"lower"}})"));
  EXPECT_EQ(t, j(R"({"type":"ws"})"));

  t = Json::object();
  // A "service_name" key in the settings is not read; the transport gets only its type.
  apply_grpc_transport(t, j(R"({"service_name":"x"})"));
  EXPECT_EQ(t, j(R"({"type":"grpc"})"));

  struct Case {
    const char* settings;
    const char* expected;
  };
  // Only header type "http" produces an http transport, trimmed and in any case. Host is taken
  // only as a string, and only the first path entry is tried: a blank first entry gives no path
  // even when a later entry is usable.
  const Case tcp[] = {
      // Without the HTTP header type there would be no "type": nothing at all.
      {R"({"header":{"type":"none","request":{"headers":{"Host":"h"},"path":["/p"]}}})", "{}"},
      {R"({"header":{"request":{"headers":{"Host":"h"},"path":["/p"]}}})", "{}"},
      {R"({"header":{"type":"Http","request":{"headers":{"Host":"h"},"path":[" /p "]}}})",
       R"({"type":"http","host":["h"],"path":"/p"})"},
      {R"({"header":{"type":" HTTP "}})", R"({"type":"http"})"},
      {R"({"header":{"type":"http","request":{"path":[" ","/second"],"headers":{"Host":["array"]}}}})", R"({"type":"http"})"},
      {R"({"header":"http"})", "{}"},
  };
  for (const auto& c : tcp) {
    t = Json::object();
    apply_tcp_transport(t, j(c.settings));
    EXPECT_EQ(t, j(c.expected)) << c.settings;
  }
}

TEST(Tls, RealityServerNameFallbacks) {
  // The server name is the first non-blank string in serverNames, skipping non-strings. Without
  // one, the node's snidomain is used; with neither, there is no server_name, but REALITY is still
  // set.
  const Json settings = j(R"({"realitySettings":{"serverNames":[" ",3,"name.example"]}})");
  Json node = j(R"({"snidomain":"sni.example"})");
  EXPECT_EQ(build_tls(TlsProtocol::Vless, node, settings, true)["server_name"], "name.example");
  EXPECT_EQ(build_tls(TlsProtocol::Vless, node, Json::object(), true)["server_name"], "sni.example");
  const Json none = build_tls(TlsProtocol::Vless, Json::object(), Json::object(), true);
  EXPECT_FALSE(none.contains("server_name"));
  EXPECT_TRUE(none.contains("reality"));
}

TEST(Common, HelpersAndNumbers) {
  // Non-strings and blank strings are dropped and the rest are trimmed; duplicates stay.
  EXPECT_EQ(trimmed_string_list(j(R"(["a", 5, "  ", " b ", "a"])")), (std::vector<std::string>{"a", "b", "a"}));
  std::vector<std::string> list{"auto"};
  // unique_push compares with case, so "Auto" is added beside "auto" and a second "auto" is not.
  unique_push(list, "Auto");
  unique_push(list, "auto");
  EXPECT_EQ(list, (std::vector<std::string>{"auto", "Auto"}));
  // A node without an id sorts first, and a prefix sorts before its longer id.
  EXPECT_TRUE(compare_node_ids(j(R"({})"), j(R"({"id":"a"})")));
  EXPECT_TRUE(compare_node_ids(j(R"({"id":"ab"})"), j(R"({"id":"abc"})")));
  EXPECT_FALSE(compare_node_ids(j(R"({"id":"b"})"), j(R"({"id":" a "})")));
  EXPECT_EQ(lower_case(" VLESS "), " vless ");
  // Non-ASCII capitals are lowered too: the two-byte UTF-8 É becomes é, and spaces are kept.
  EXPECT_EQ(lower_case("R\xC3\x89" "ALITY"), "r\xC3\xA9" "ality");

  struct Case {
    const char* json;
    std::optional<std::int64_t> expected;
  };
  // Numbers truncate toward zero, so 12.7 gives 12 and -0.5 gives 0. Strings are trimmed, but
  // trailing text rejects them. Booleans, null and "" give nullopt, and values above the int64
  // range saturate at INT64_MAX.
  const Case cases[] = {{"12", 12},        {"12.7", 12},          {R"(" 12 ")", 12}, {R"("12abc")", std::nullopt},
                        {"true", std::nullopt}, {"-0.5", 0},      {"-1", -1},        {R"("")", std::nullopt},
                        {"1e300", INT64_MAX},   {"18446744073709551615", INT64_MAX}, {"null", std::nullopt}};
  for (const auto& c : cases) {
    const Json v = j(c.json);
    EXPECT_EQ(integer_value(&v), c.expected) << c.json;
  }
}

}  // namespace
}  // namespace tarv::singbox
