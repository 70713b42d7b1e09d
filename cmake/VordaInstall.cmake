# What makes an installed build a desktop application: the launcher entry, the software-centre
# data and the icons, beside the executable and its module (installed with their targets). The
# texts come from the build settings, so a site owner's build carries their site.

set(VORDA_SUMMARY "Web site in its own desktop window" CACHE STRING
    "One line saying what the app is, for the launcher entry's comment and the software centre")
set(VORDA_DESCRIPTION "Opens the site in a window of its own, with desktop notifications, links that open in the user's usual programs and sign-in through the system browser."
    CACHE STRING "A paragraph for the software centre")
set(VORDA_DEVELOPER "${VORDA_PRODUCT_NAME}" CACHE STRING "Who makes the app, for the software centre")
set(VORDA_LICENSE "LicenseRef-proprietary" CACHE STRING "The app's licence as an SPDX expression")
set(VORDA_CATEGORIES "Network;" CACHE STRING "Menu categories of the launcher entry, each followed by ';'")

foreach(_vorda_text VORDA_SUMMARY VORDA_DESCRIPTION VORDA_DEVELOPER)
    if("${${_vorda_text}}" MATCHES "[\r\n\t]" OR "${${_vorda_text}}" STREQUAL "")
        message(FATAL_ERROR "${_vorda_text} must be one line of text, not empty")
    endif()
endforeach()
if(NOT VORDA_CATEGORIES MATCHES "^([A-Za-z0-9-]+;)+$")
    message(FATAL_ERROR "VORDA_CATEGORIES must be category names each followed by ';', like 'Network;Chat;'. Got: '${VORDA_CATEGORIES}'")
endif()

# vorda_xml_text(<out> <text>): <text> escaped for XML character data and attribute values.
function(vorda_xml_text out text)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    string(REPLACE "\"" "&quot;" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# vorda_install_desktop_files(TARGET target): the launcher entry, the metainfo and the icons for
# the installed executable of `target`, named after the app id.
function(vorda_install_desktop_files target)
    get_target_property(VORDA_EXECUTABLE_NAME ${target} OUTPUT_NAME)
    set(VORDA_INSTALLED_EXECUTABLE "${CMAKE_INSTALL_FULL_BINDIR}/${VORDA_EXECUTABLE_NAME}")
    if(VORDA_INSTALLED_EXECUTABLE MATCHES "[ \"'\\\\`$]")
        message(FATAL_ERROR "The install prefix must not hold spaces, quotes or '\\`$' (the launcher entry's Exec names it): '${VORDA_INSTALLED_EXECUTABLE}'")
    endif()
    # The toolkit names the window's class after the program: its name with the first letter in
    # upper case. Docks match the entry to the window through it.
    string(SUBSTRING "${VORDA_EXECUTABLE_NAME}" 0 1 first)
    string(SUBSTRING "${VORDA_EXECUTABLE_NAME}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    set(VORDA_WM_CLASS "${first}${rest}")
    # Desktop entry strings escape a backslash as "\\".
    string(REPLACE "\\" "\\\\" VORDA_SUMMARY_DESKTOP "${VORDA_SUMMARY}")
    vorda_xml_text(VORDA_PRODUCT_NAME_XML "${VORDA_PRODUCT_NAME}")
    vorda_xml_text(VORDA_SUMMARY_XML "${VORDA_SUMMARY}")
    vorda_xml_text(VORDA_DESCRIPTION_XML "${VORDA_DESCRIPTION}")
    vorda_xml_text(VORDA_DEVELOPER_XML "${VORDA_DEVELOPER}")
    vorda_xml_text(VORDA_SITE_ORIGIN_XML "${VORDA_SITE_ORIGIN}")

    set(out ${CMAKE_CURRENT_BINARY_DIR}/desktop)
    configure_file(${CMAKE_SOURCE_DIR}/data/app.desktop.in ${out}/${VORDA_APP_ID}.desktop @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/data/app.metainfo.xml.in ${out}/${VORDA_APP_ID}.metainfo.xml @ONLY)
    install(FILES ${out}/${VORDA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${out}/${VORDA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    # The icon under the app id (the launcher entry's and the panel item's), under the
    # executable's name as well (notifications name their icon after the program that sends
    # them), and the attention icon (the icon with its mark) under a name of its own, which the
    # panel item names for panels that look the attention state up in the theme.
    set(icon_names ${VORDA_APP_ID})
    if(NOT VORDA_EXECUTABLE_NAME STREQUAL VORDA_APP_ID)
        list(APPEND icon_names ${VORDA_EXECUTABLE_NAME})
    endif()
    foreach(size 16 32 48 64 128 256)
        set(folder ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
        foreach(name IN LISTS icon_names)
            install(FILES ${CMAKE_SOURCE_DIR}/data/icons/hicolor/${size}x${size}/vorda.png
                    DESTINATION ${folder} RENAME ${name}.png)
        endforeach()
        install(FILES ${CMAKE_SOURCE_DIR}/data/icons/hicolor/${size}x${size}/vorda-attention.png
                DESTINATION ${folder} RENAME ${VORDA_APP_ID}-attention.png)
    endforeach()
    # The manual page, compressed as Debian's policy wants it (no name or time in the gzip header,
    # so that the package builds the same every time).
    string(TOUPPER "${VORDA_EXECUTABLE_NAME}" VORDA_MAN_NAME_UPPER)
    string(REPLACE "\\" "\\e" VORDA_SUMMARY_MAN "${VORDA_SUMMARY}")
    string(REPLACE "\\" "\\e" VORDA_SITE_ORIGIN_MAN "${VORDA_SITE_ORIGIN}")
    configure_file(${CMAKE_SOURCE_DIR}/data/app.1.in ${out}/${VORDA_EXECUTABLE_NAME}.1 @ONLY)
    add_custom_command(OUTPUT ${out}/${VORDA_EXECUTABLE_NAME}.1.gz
                       COMMAND gzip -9nkf ${out}/${VORDA_EXECUTABLE_NAME}.1
                       DEPENDS ${out}/${VORDA_EXECUTABLE_NAME}.1 VERBATIM)
    add_custom_target(${target}_manual_page ALL DEPENDS ${out}/${VORDA_EXECUTABLE_NAME}.1.gz)
    install(FILES ${out}/${VORDA_EXECUTABLE_NAME}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    foreach(name IN LISTS icon_names)
        install(FILES ${CMAKE_SOURCE_DIR}/data/icons/vorda.svg
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${name}.svg)
    endforeach()
    install(FILES ${CMAKE_SOURCE_DIR}/data/icons/vorda-attention.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${VORDA_APP_ID}-attention.svg)
endfunction()
