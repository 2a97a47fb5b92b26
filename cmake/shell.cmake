# The window shell's build pieces: the application icon in the freedesktop
# sizes (made from one SVG), the desktop entry and the install layout.

if(TARV_BUILD_GUI)
  find_program(TARV_RSVG_CONVERT rsvg-convert)
  if(NOT TARV_RSVG_CONVERT)
    message(FATAL_ERROR "rsvg-convert is missing (Debian package librsvg2-bin; `make deps` installs it): it draws the application icon")
  endif()
  set(TARV_ICON_SVG ${PROJECT_SOURCE_DIR}/resources/app-icon/tarv.svg)
  # Beside the executable, in the resource folder the client reads.
  set(TARV_ICON_DIR ${PROJECT_BINARY_DIR}/src/resources/app-icon/hicolor)
  set(TARV_ICON_SIZES 16 22 24 32 48 64 128 256 512)
  set(TARV_ICON_PNGS)
  foreach(size ${TARV_ICON_SIZES})
    set(png ${TARV_ICON_DIR}/${size}x${size}/apps/tarv.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${TARV_ICON_DIR}/${size}x${size}/apps
      COMMAND ${TARV_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${TARV_ICON_SVG}
      DEPENDS ${TARV_ICON_SVG}
      VERBATIM)
    list(APPEND TARV_ICON_PNGS ${png})
  endforeach()
  add_custom_target(tarv_app_icon ALL DEPENDS ${TARV_ICON_PNGS} COMMENT "Drawing the application icon")

  # The launcher's entry: one beside the built executable, one to install.
  set(TARV_PRODUCT_NAME TARV)
  set(TARV_DESKTOP_EXEC ${PROJECT_BINARY_DIR}/src/tarv)
  set(TARV_DESKTOP_ICON ${TARV_ICON_DIR}/256x256/apps/tarv.png)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tarv.desktop.in ${PROJECT_BINARY_DIR}/src/tarv.desktop @ONLY)
  set(TARV_DESKTOP_EXEC tarv)
  set(TARV_DESKTOP_ICON tarv)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tarv.desktop.in ${PROJECT_BINARY_DIR}/install/tarv.desktop @ONLY)

  # Installed: bin/tarv finds its resources in ../share/tarv/resources.
  function(tarv_install_shell)
    if(NOT TARGET tarv)
      return()
    endif()
    install(TARGETS tarv RUNTIME DESTINATION bin)
    install(DIRECTORY ${PROJECT_BINARY_DIR}/src/resources/ DESTINATION share/tarv/resources USE_SOURCE_PERMISSIONS)
    foreach(size ${TARV_ICON_SIZES})
      install(FILES ${TARV_ICON_DIR}/${size}x${size}/apps/tarv.png DESTINATION share/icons/hicolor/${size}x${size}/apps)
    endforeach()
    install(FILES ${PROJECT_BINARY_DIR}/install/tarv.desktop DESTINATION share/applications)
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tarv_install_shell)
endif()
