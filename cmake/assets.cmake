# The embedded front end: the built front end (frontend/dist) when it exists,
# else the static entry page alone, so a native build never needs Node. The
# choice is made when the generator runs; its depfile makes it run again when
# the front end's output appears, changes or goes away.
option(TARV_EMBED_FRONTEND "Embed frontend/dist when it exists (off: the static entry page only)" ON)
set(TARV_ASSET_DIRS ${CMAKE_CURRENT_SOURCE_DIR}/resources/entry)
if(TARV_EMBED_FRONTEND)
  list(PREPEND TARV_ASSET_DIRS ${CMAKE_CURRENT_SOURCE_DIR}/frontend/dist)
endif()

add_executable(tarv_asset_gen ${CMAKE_CURRENT_SOURCE_DIR}/tools/asset_table_gen.cpp)
target_compile_features(tarv_asset_gen PRIVATE cxx_std_23)
target_link_libraries(tarv_asset_gen PRIVATE PkgConfig::BROTLI Threads::Threads)

set(TARV_ASSETS_OUT ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${TARV_ASSETS_OUT}
  COMMAND tarv_asset_gen ${TARV_ASSETS_OUT} ${CMAKE_BINARY_DIR}/generated/embedded_assets.d
          ${TARV_ASSET_DIRS}
  DEPENDS tarv_asset_gen ${CMAKE_CURRENT_SOURCE_DIR}/resources/entry/index.html
  DEPFILE ${CMAKE_BINARY_DIR}/generated/embedded_assets.d
  COMMENT "Embedding the front-end assets"
  VERBATIM)
list(APPEND TARV_GENERATED_SOURCES ${TARV_ASSETS_OUT})
add_custom_target(tarv_assets DEPENDS ${TARV_ASSETS_OUT})
# The library is defined later (src/); order it after the generator once it exists.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL add_dependencies tarv_lib tarv_assets)
