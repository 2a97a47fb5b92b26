# The client looks for its resources next to its executable. Assemble that
# directory in the build tree on every build: the source resources, then the
# helper script carrying the pinned sing-box digest over the plain copy.
add_custom_target(tarv_resources ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources ${PROJECT_BINARY_DIR}/src/resources
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/resources/macos/scripts/mac_service.sh
          ${PROJECT_BINARY_DIR}/src/resources/macos/scripts/mac_service.sh
  COMMENT "Assembling the client's resource directory"
  VERBATIM)
