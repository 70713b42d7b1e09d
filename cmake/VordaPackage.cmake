# The Debian package, made by CPack from the install rules (`cmake --build <dir> --target package`
# after configuring with CMAKE_INSTALL_PREFIX=/usr; scripts/package-deb.sh does both). CPack
# rather than a debian/ folder: the package is one build of one site, so it takes that build's
# settings, folders and version as they are, and dpkg-shlibdeps still computes the library
# dependencies from the binaries.

set(VORDA_MAINTAINER "VORDA maintainers <maintainers@vorda.example>" CACHE STRING
    "The package's Maintainer field: name <address>")

# Debian wants these beside every package: the copyright and a compressed changelog.
set(_vorda_doc ${CMAKE_BINARY_DIR}/package-doc)
execute_process(COMMAND date -u -R -d "${VORDA_RELEASE_DATE}" OUTPUT_VARIABLE VORDA_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# The copyright notice names the year of the release.
execute_process(COMMAND date -u +%Y -d "${VORDA_RELEASE_DATE}" OUTPUT_VARIABLE VORDA_RELEASE_YEAR
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_SOURCE_DIR}/data/debian/copyright.in ${_vorda_doc}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/debian/changelog.in ${_vorda_doc}/changelog @ONLY)
execute_process(COMMAND gzip -9 -n -c ${_vorda_doc}/changelog OUTPUT_FILE ${_vorda_doc}/changelog.gz
                COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${_vorda_doc}/copyright ${_vorda_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VORDA_PACKAGE_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VORDA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${VORDA_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_CONTACT "${VORDA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VORDA_SUMMARY}")
# The package's long description in lines of at most 79 characters, as Debian's policy wants
# them (a word longer than that keeps its own line).
set(_vorda_description "")
set(_vorda_rest "${VORDA_DESCRIPTION}")
string(LENGTH "${_vorda_rest}" _vorda_length)
while(_vorda_length GREATER 79)
    # The last space that leaves at most 79 characters before it; else the first space at all.
    string(SUBSTRING "${_vorda_rest}" 0 80 _vorda_head)
    string(FIND "${_vorda_head}" " " _vorda_cut REVERSE)
    if(_vorda_cut LESS 1)
        string(FIND "${_vorda_rest}" " " _vorda_cut)
        if(_vorda_cut LESS 1)
            break()
        endif()
    endif()
    string(SUBSTRING "${_vorda_rest}" 0 ${_vorda_cut} _vorda_line)
    math(EXPR _vorda_cut "${_vorda_cut} + 1")
    string(SUBSTRING "${_vorda_rest}" ${_vorda_cut} -1 _vorda_rest)
    string(APPEND _vorda_description "${_vorda_line}\n")
    string(LENGTH "${_vorda_rest}" _vorda_length)
endwhile()
string(APPEND _vorda_description "${_vorda_rest}")
set(CPACK_PACKAGE_DESCRIPTION "${_vorda_description}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VORDA_SITE_ORIGIN}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Found in the module's folder, not on the library path: tell dpkg-shlibdeps where it is.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/src)
# What the libraries do not pull in: TLS for the web engine, the media plugins for a site's
# audio and video, the programs the app starts (the default handler, the desktop's MIME cache)
# the icon theme the launcher icon belongs to, and the helpers the engine starts its sandboxed
# web process with. A spelling dictionary is recommended: any will do, English (US) first.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "glib-networking, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, xdg-utils, desktop-file-utils, hicolor-icon-theme, bubblewrap, xdg-dbus-proxy")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-libav, gstreamer1.0-gl, hunspell-en-us | hunspell-dictionary")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
