# The embedded front end: the built front end (frontend/dist). A client built
# without it would show a page that never starts, so a build of the client
# that finds no built front end stops and says how to build it. Native-only
# test builds switch it off (TARV_EMBED_FRONTEND=OFF) and embed the static
# entry page alone, so they never need Node. The depfile makes the generator
# run again when the front end's output appears, changes or goes away.
option(TARV_EMBED_FRONTEND "Embed the built front end, frontend/dist (off: the static entry page only, for native-only test builds)" ON)
set(TARV_FRONTEND_DIST ${CMAKE_CURRENT_SOURCE_DIR}/frontend/dist CACHE PATH "The built front end to embed")
set(TARV_FRONTEND_HINT "build it with `make build` or `cd frontend && npm ci && npm run build`, or configure a native-only test build with -DTARV_EMBED_FRONTEND=OFF")
set(TARV_ASSET_DIRS ${CMAKE_CURRENT_SOURCE_DIR}/resources/entry)
set(TARV_ASSET_REQUIRE)
if(TARV_EMBED_FRONTEND)
  list(PREPEND TARV_ASSET_DIRS ${TARV_FRONTEND_DIST})
  # Builds without the client (fuzzing) need only some page to embed.
  if(TARV_BUILD_GUI)
    if(NOT EXISTS ${TARV_FRONTEND_DIST}/index.html)
      message(FATAL_ERROR "No built front end: ${TARV_FRONTEND_DIST}/index.html is missing; ${TARV_FRONTEND_HINT}.")
    endif()
    # The output can also go away after configuring; the generator checks again.
    set(TARV_ASSET_REQUIRE --require-first "${TARV_FRONTEND_HINT}")
  endif()
endif()

add_executable(tarv_asset_gen ${CMAKE_CURRENT_SOURCE_DIR}/tools/asset_table_gen.cpp)
target_compile_features(tarv_asset_gen PRIVATE cxx_std_23)
target_link_libraries(tarv_asset_gen PRIVATE PkgConfig::BROTLI Threads::Threads)

set(TARV_ASSETS_OUT ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${TARV_ASSETS_OUT}
  COMMAND tarv_asset_gen ${TARV_ASSET_REQUIRE} ${TARV_ASSETS_OUT} ${CMAKE_BINARY_DIR}/generated/embedded_assets.d
          ${TARV_ASSET_DIRS}
  DEPENDS tarv_asset_gen ${CMAKE_CURRENT_SOURCE_DIR}/resources/entry/index.html
  DEPFILE ${CMAKE_BINARY_DIR}/generated/embedded_assets.d
  COMMENT "Embedding the front-end assets"
  VERBATIM)
list(APPEND TARV_GENERATED_SOURCES ${TARV_ASSETS_OUT})
add_custom_target(tarv_assets DEPENDS ${TARV_ASSETS_OUT})
# The library is defined later (src/); order it after the generator once it exists.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL add_dependencies tarv_lib tarv_assets)
