# Build settings: endpoints and shared key material are chosen when the build
# is configured (-D...), never at run time from the environment. Defaults sit
# under the reserved domain example.invalid so an unconfigured build reaches
# nothing real.
set(TARV_BACKEND_BASE_URL "https://api.example.invalid" CACHE STRING
    "Scheme and host of the account back end")
set(TARV_AVATAR_BASE_URL "https://avatar.example.invalid/avatar" CACHE STRING
    "Avatar service base URL (https://host/avatar)")
set(TARV_DOWNLOAD_PREFIX "https://resources.example.invalid/DeskTop-SingBox" CACHE STRING
    "Resource server prefix ending in /DeskTop-SingBox")
set(TARV_DELAY_TEST_URL "https://probe.example.invalid/generate_204" CACHE STRING
    "Connectivity probe for delay tests")
set(TARV_IP_LOOKUP_URL_PREFIX "https://ip.example.invalid/ip/?ip=" CACHE STRING
    "IP lookup URL up to and including the query key")
set(TARV_IPV6_LOOKUP_URL "https://ipv6.example.invalid/?format=json" CACHE STRING
    "IPv6 echo service URL")
set(TARV_SERVER_KEY_MATERIAL "0000000000000000000000000000000000000000000000000000000000000000"
    CACHE STRING "Shadowsocks-2022 key material (64 ASCII letters and digits)")
set(TARV_RESOURCE_VERSION "2026-05-06" CACHE STRING "Resource tree version")
set(TARV_CONTROL_API_DEFAULT_ADDRESS "127.0.0.1:16756" CACHE STRING
    "Default control API address")
set(TARV_CONTROL_READY_ATTEMPTS "200" CACHE STRING
    "Control API probes after a start before it counts as failed (1 to 200; fewer only for test builds)")
if(NOT TARV_CONTROL_READY_ATTEMPTS MATCHES "^[1-9][0-9]*$" OR TARV_CONTROL_READY_ATTEMPTS GREATER 200)
  message(FATAL_ERROR "TARV_CONTROL_READY_ATTEMPTS must be a whole number from 1 to 200")
endif()

if(NOT TARV_SERVER_KEY_MATERIAL MATCHES "^[A-Za-z0-9]+$")
  message(FATAL_ERROR "TARV_SERVER_KEY_MATERIAL must be 64 ASCII letters and digits")
endif()
string(LENGTH "${TARV_SERVER_KEY_MATERIAL}" _tarv_key_len)
if(NOT _tarv_key_len EQUAL 64)
  message(FATAL_ERROR "TARV_SERVER_KEY_MATERIAL must be 64 ASCII letters and digits")
endif()
foreach(_tarv_setting TARV_BACKEND_BASE_URL TARV_AVATAR_BASE_URL TARV_DOWNLOAD_PREFIX
        TARV_DELAY_TEST_URL TARV_IP_LOOKUP_URL_PREFIX TARV_IPV6_LOOKUP_URL
        TARV_RESOURCE_VERSION TARV_CONTROL_API_DEFAULT_ADDRESS)
  # The values land in raw string literals; keep them to one printable line.
  if("${${_tarv_setting}}" MATCHES "[\n\r]" OR "${${_tarv_setting}}" MATCHES "\\)tarv_setting")
    message(FATAL_ERROR "${_tarv_setting} must be a single line")
  endif()
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.cpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.cpp @ONLY)
list(APPEND TARV_GENERATED_SOURCES ${CMAKE_BINARY_DIR}/generated/build_settings.cpp)
