# The privileged helper runs sing-box as root only when the executable's
# SHA-256 equals this digest, so the digest is fixed when the client is built
# and written into the helper script's resource copy in the build tree. Left
# empty, the helper refuses every start.
set(TARV_SINGBOX_SHA256 "" CACHE STRING
    "SHA-256 (hex) of the sing-box executable the privileged helper may run as root")
string(TOLOWER "${TARV_SINGBOX_SHA256}" TARV_SINGBOX_SHA256_PINNED)
if(TARV_SINGBOX_SHA256_PINNED AND NOT TARV_SINGBOX_SHA256_PINNED MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "TARV_SINGBOX_SHA256 must be 64 hexadecimal digits")
endif()
string(LENGTH "${TARV_SINGBOX_SHA256_PINNED}" _tarv_digest_length)
if(TARV_SINGBOX_SHA256_PINNED AND NOT _tarv_digest_length EQUAL 64)
  message(FATAL_ERROR "TARV_SINGBOX_SHA256 must be 64 hexadecimal digits")
endif()

# The only run directory and log file the installed helper accepts, fixed in
# its text so that no command line can point root elsewhere. They equal the
# production layout of src/platform/linux/privileged_layout.cpp.
set(TARV_PRIVILEGED_RUN_DIR "/run/tarv-vpn")
set(TARV_PRIVILEGED_LOG_FILE "/var/log/tarv-vpn-sing-box.log")

# configure_file substitutes @TARV_SINGBOX_SHA256@ from this variable.
set(TARV_SINGBOX_SHA256 "${TARV_SINGBOX_SHA256_PINNED}")
configure_file(${PROJECT_SOURCE_DIR}/resources/macos/scripts/mac_service.sh
               ${PROJECT_BINARY_DIR}/resources/macos/scripts/mac_service.sh @ONLY)
# The set-up installs a helper copy only when it has exactly this digest.
file(SHA256 ${PROJECT_BINARY_DIR}/resources/macos/scripts/mac_service.sh TARV_HELPER_SHA256)
file(WRITE ${PROJECT_BINARY_DIR}/src/generated/platform/privileged_settings.h.tmp
     "#pragma once\n"
     "// Written by cmake/privileged.cmake.\n"
     "#define TARV_SINGBOX_SHA256 \"${TARV_SINGBOX_SHA256_PINNED}\"\n"
     "#define TARV_HELPER_SHA256 \"${TARV_HELPER_SHA256}\"\n")
file(COPY_FILE ${PROJECT_BINARY_DIR}/src/generated/platform/privileged_settings.h.tmp
     ${PROJECT_BINARY_DIR}/src/generated/platform/privileged_settings.h ONLY_IF_DIFFERENT)
