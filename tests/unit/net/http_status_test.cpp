// Status phrases: every registered code in words, the rest marked unknown.
#include "net/http_status.h"

#include <gtest/gtest.h>

namespace tarv::net {
namespace {

// Registered codes come back as the number, a space and the phrase. Unregistered codes come back
// as the number followed by "<unknown status code>". The number is kept even for 0 and 599, which
// lie outside the usual classes.
TEST(HttpStatus, RegisteredCodesAndTheRest) {
  struct Row {
    long status;
    const char* text;
  };
  const Row rows[] = {
      {100, "100 Continue"},
      {102, "102 Processing"},
      {200, "200 OK"},
      {203, "203 Non Authoritative Information"},
      {226, "226 IM Used"},
      {305, "305 Use Proxy"},
      {308, "308 Permanent Redirect"},
      {404, "404 Not Found"},
      {406, "406 Not Acceptable"},
      {407, "407 Proxy Authentication Required"},
      {410, "410 Gone"},
      {411, "411 Length Required"},
      {412, "412 Precondition Failed"},
      {413, "413 Payload Too Large"},
      {414, "414 URI Too Long"},
      {415, "415 Unsupported Media Type"},
      {416, "416 Range Not Satisfiable"},
      {417, "417 Expectation Failed"},
      {418, "418 I'm a teapot"},
      {421, "421 Misdirected Request"},
      {422, "422 Unprocessable Entity"},
      {423, "423 Locked"},
      {424, "424 Failed Dependency"},
      {426, "426 Upgrade Required"},
      {428, "428 Precondition Required"},
      {431, "431 Request Header Fields Too Large"},
      {451, "451 Unavailable For Legal Reasons"},
      {505, "505 HTTP Version Not Supported"},
      {506, "506 Variant Also Negotiates"},
      {507, "507 Insufficient Storage"},
      {508, "508 Loop Detected"},
      {510, "510 Not Extended"},
      {511, "511 Network Authentication Required"},
      // Unassigned or never registered: the number and the marker.
      {103, "103 <unknown status code>"},
      {306, "306 <unknown status code>"},
      {425, "425 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  // The status is streamed into the failure message so that a failing row names its own code.
  for (const auto& r : rows) EXPECT_EQ(status_with_reason(r.status), r.text) << r.status;
  // reason_phrase gives the bare phrase with no number. For an unregistered code such as 299 it
  // gives a value that tests false.
  EXPECT_EQ(reason_phrase(429), "Too Many Requests");
  EXPECT_FALSE(reason_phrase(299));
}

}  // namespace
}  // namespace tarv::net
