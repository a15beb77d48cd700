# What a musician installs: `cpack` in the Release build makes
#   thornvale_<version>_amd64.deb              for `sudo apt install ./thornvale_<version>_amd64.deb`
#   thornvale-<version>-linux-x86_64.tar.gz    the same files, with install.sh / uninstall.sh that put
#                                              them into the user's own folders
# scripts/package.sh builds what they hold (target thornvale_package_files and the programs),
# runs cpack and checks the result; docs/packaging.md says what goes where.

set(THORNVALE_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(THORNVALE_PACKAGE_BUILD_DIR "${PROJECT_BINARY_DIR}/packaging")
set(THORNVALE_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(THORNVALE_DESKTOP_ID audio.marrowfield.thornvale)

# cpack installs what is already built: scripts/package.sh builds exactly the targets the package
# holds, not the whole tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# ---------------------------------------------------------------------------------------------
# Files made at build time: the icons, the manual pages, the changelog.
find_program(THORNVALE_RSVG_CONVERT rsvg-convert)
find_program(THORNVALE_GZIP gzip)
find_program(THORNVALE_AWK NAMES awk mawk gawk)

# The icon is the logo (Artwork/Logo_static.svg, 52 x 32) centred on a square canvas, as icon
# themes want square icons.
set(_logo "${PROJECT_SOURCE_DIR}/Artwork/Logo_static.svg")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_logo}")
file(READ "${_logo}" _svg)
string(REGEX MATCH "viewBox=\"0 0 ([0-9.]+) ([0-9.]+)\"" _viewbox "${_svg}")
set(_w "${CMAKE_MATCH_1}")
set(_h "${CMAKE_MATCH_2}")
if(NOT _viewbox)
    message(FATAL_ERROR "Packaging: no viewBox=\"0 0 W H\" in ${_logo}")
endif()
if(_w GREATER _h)
    math(EXPR _offset "(${_h} - ${_w}) / 2")
    set(_square "width=\"${_w}\" height=\"${_w}\" viewBox=\"0 ${_offset} ${_w} ${_w}\"")
else()
    math(EXPR _offset "(${_w} - ${_h}) / 2")
    set(_square "width=\"${_h}\" height=\"${_h}\" viewBox=\"${_offset} 0 ${_h} ${_h}\"")
endif()
string(REGEX REPLACE "width=\"[0-9.]+\" height=\"[0-9.]+\" viewBox=\"0 0 [0-9.]+ [0-9.]+\"" "${_square}" _svg "${_svg}")
set(THORNVALE_ICON_SVG "${THORNVALE_PACKAGE_BUILD_DIR}/icons/hicolor/scalable/apps/thornvale.svg")
file(CONFIGURE OUTPUT "${THORNVALE_ICON_SVG}" CONTENT "${_svg}" @ONLY)

set(_package_files "${THORNVALE_ICON_SVG}")
foreach(size IN LISTS THORNVALE_ICON_SIZES)
    set(png "${THORNVALE_PACKAGE_BUILD_DIR}/icons/hicolor/${size}x${size}/apps/thornvale.png")
    add_custom_command(OUTPUT "${png}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${THORNVALE_PACKAGE_BUILD_DIR}/icons/hicolor/${size}x${size}/apps"
        COMMAND "${THORNVALE_RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${THORNVALE_ICON_SVG}"
        DEPENDS "${THORNVALE_ICON_SVG}"
        COMMENT "Icon ${size}x${size}"
        VERBATIM)
    list(APPEND _package_files "${png}")
endforeach()

# The manual pages: written in the plain text form of packaging/man/*.1.txt, turned into roff by
# packaging/man/mantext.awk, compressed as Debian wants them (gzip -9n: no name, no time stamp).
foreach(page thornvale thornvale_pedal)
    set(source "${THORNVALE_PACKAGING_DIR}/man/${page}.1.txt")
    set(roff "${THORNVALE_PACKAGE_BUILD_DIR}/man/${page}.1")
    add_custom_command(OUTPUT "${roff}.gz"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${THORNVALE_PACKAGE_BUILD_DIR}/man"
        COMMAND "${THORNVALE_AWK}" -v "out=${roff}" -f "${THORNVALE_PACKAGING_DIR}/man/mantext.awk" "${source}"
        COMMAND "${THORNVALE_GZIP}" -9nf "${roff}"
        DEPENDS "${source}" "${THORNVALE_PACKAGING_DIR}/man/mantext.awk"
        COMMENT "Manual page ${page}(1)"
        VERBATIM)
    list(APPEND _package_files "${roff}.gz")
endforeach()

set(_changelog "${THORNVALE_PACKAGE_BUILD_DIR}/changelog.Debian.gz")
add_custom_command(OUTPUT "${_changelog}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${THORNVALE_PACKAGING_DIR}/changelog" "${THORNVALE_PACKAGE_BUILD_DIR}/changelog.Debian"
    COMMAND "${THORNVALE_GZIP}" -9nf "${THORNVALE_PACKAGE_BUILD_DIR}/changelog.Debian"
    DEPENDS "${THORNVALE_PACKAGING_DIR}/changelog"
    VERBATIM)
list(APPEND _package_files "${_changelog}")

set(_metainfo "${THORNVALE_PACKAGE_BUILD_DIR}/${THORNVALE_DESKTOP_ID}.metainfo.xml")
configure_file("${THORNVALE_PACKAGING_DIR}/${THORNVALE_DESKTOP_ID}.metainfo.xml.in" "${_metainfo}" @ONLY)

# The archive's own scripts (only in the .tar.gz; see CPackOptions.cmake below).
string(REPLACE ";" " " THORNVALE_ICON_SIZES_TEXT "${THORNVALE_ICON_SIZES}")
foreach(script install uninstall)
    configure_file("${THORNVALE_PACKAGING_DIR}/${script}.sh.in"
        "${THORNVALE_PACKAGE_BUILD_DIR}/archive/${script}.sh" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
add_custom_target(thornvale_package_files DEPENDS ${_package_files})

# ---------------------------------------------------------------------------------------------
# Where each file goes (below /usr in the .deb, below the archive's folder in the .tar.gz).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_data_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(_dir_permissions ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

install(DIRECTORY "${THORNVALE_VST3_BUNDLE}" DESTINATION lib/vst3
    FILE_PERMISSIONS ${_data_permissions} DIRECTORY_PERMISSIONS ${_dir_permissions})
install(DIRECTORY "${THORNVALE_LV2_BUNDLE}" DESTINATION lib/lv2
    FILE_PERMISSIONS ${_data_permissions} DIRECTORY_PERMISSIONS ${_dir_permissions})
install(PROGRAMS "${THORNVALE_ARTEFACTS_DIR}/Standalone/Thornvale" DESTINATION bin RENAME thornvale)
install(PROGRAMS "$<TARGET_FILE:thornvale_pedal>" DESTINATION bin)

install(FILES "${THORNVALE_PACKAGING_DIR}/${THORNVALE_DESKTOP_ID}.desktop" DESTINATION share/applications)
install(FILES "${_metainfo}" DESTINATION share/metainfo)
install(DIRECTORY "${THORNVALE_PACKAGE_BUILD_DIR}/icons/" DESTINATION share/icons
    FILE_PERMISSIONS ${_data_permissions} DIRECTORY_PERMISSIONS ${_dir_permissions})
install(FILES "${THORNVALE_PACKAGE_BUILD_DIR}/man/thornvale.1.gz" "${THORNVALE_PACKAGE_BUILD_DIR}/man/thornvale_pedal.1.gz"
    DESTINATION share/man/man1)
install(FILES "${THORNVALE_PACKAGING_DIR}/copyright" "${_changelog}" DESTINATION share/doc/thornvale)
install(FILES "${THORNVALE_PACKAGING_DIR}/lintian-overrides" DESTINATION share/lintian/overrides RENAME thornvale)

# The copies that are packed carry no symbols (and no .comment / .note sections), as Debian
# wants; the build's own artefacts keep theirs.
install(CODE "
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(GLOB_RECURSE libraries \"\${root}/lib/vst3/*.so\" \"\${root}/lib/lv2/*.so\")
    foreach(file IN LISTS libraries)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note \"\${file}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    foreach(file \"\${root}/bin/thornvale\" \"\${root}/bin/thornvale_pedal\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note \"\${file}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
")

# ---------------------------------------------------------------------------------------------
# The packages.
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME thornvale)
set(CPACK_PACKAGE_VENDOR "Marrowfield")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Marrowfield <support@marrowfield.audio>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.marrowfield.audio/thornvale")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor and plug-in for the Thornvale USB fuzz pedal")
set(CPACK_PACKAGE_FILE_NAME "thornvale-${PROJECT_VERSION}-linux-x86_64")
set(CPACK_STRIP_FILES OFF)
set(CPACK_THREADS 1)

set(CPACK_DEBIAN_FILE_NAME "thornvale_${PROJECT_VERSION}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The extended description (cpack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY before it as the synopsis).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Thornvale runs a DAW track through the Thornvale USB fuzz pedal and shows the
pedal on screen: its knobs, switches, footswitches and lights. It edits and
stores the pedal's presets, backs them up and restores them, and updates the
pedal's firmware.
.
This package holds the plug-in as a VST3 and as an LV2, the Standalone app
(thornvale) and the pedal's command-line companion (thornvale_pedal).")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens the X11 libraries with dlopen when a window is shown: dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# Settings per package: the .deb installs below /usr, the archive keeps the files below its own
# folder and adds install.sh / uninstall.sh at its top.
set(CPACK_PROJECT_CONFIG_FILE "${THORNVALE_PACKAGE_BUILD_DIR}/CPackOptions.cmake")
file(WRITE "${CPACK_PROJECT_CONFIG_FILE}" "
if(CPACK_GENERATOR STREQUAL \"DEB\")
    set(CPACK_PACKAGING_INSTALL_PREFIX \"/usr\")
elseif(CPACK_GENERATOR STREQUAL \"TGZ\")
    set(CPACK_PACKAGING_INSTALL_PREFIX \"/\")
    set(CPACK_INSTALLED_DIRECTORIES \"${THORNVALE_PACKAGE_BUILD_DIR}/archive;.\")
endif()
")

include(CPack)
