# Validates the build-time settings; configure stops with a clear message on a bad value.

if(NOT VORDA_SITE_ORIGIN MATCHES "^https://([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*(:[0-9]+)?$"
   AND NOT VORDA_SITE_ORIGIN MATCHES "^https://\\[[0-9A-Fa-f:.]+\\](:[0-9]+)?$")
    message(FATAL_ERROR
        "VORDA_SITE_ORIGIN must be an https origin: https://host or https://host:port, "
        "with no path, query or trailing slash. Got: '${VORDA_SITE_ORIGIN}'")
endif()
if(VORDA_SITE_ORIGIN MATCHES ":([0-9]+)$")
    if(CMAKE_MATCH_1 GREATER 65535 OR CMAKE_MATCH_1 EQUAL 0)
        message(FATAL_ERROR "VORDA_SITE_ORIGIN has a port outside 1..65535: '${VORDA_SITE_ORIGIN}'")
    endif()
endif()
string(REGEX REPLACE "^https://" "" _vorda_hostport "${VORDA_SITE_ORIGIN}")
string(REGEX REPLACE ":[0-9]+$" "" VORDA_SITE_HOST "${_vorda_hostport}")
string(TOLOWER "${VORDA_SITE_HOST}" _vorda_host_lower)
if(NOT _vorda_host_lower STREQUAL VORDA_SITE_HOST)
    message(FATAL_ERROR "VORDA_SITE_ORIGIN must be written in lower case (as browsers serialize it): '${VORDA_SITE_ORIGIN}'")
endif()

# Reverse-domain: at least two dot-separated labels of letters, digits, '-' and '_',
# no label starting with a digit, 255 characters at most (the D-Bus name rules).
string(LENGTH "${VORDA_APP_ID}" _vorda_id_len)
if(_vorda_id_len GREATER 240 OR NOT VORDA_APP_ID MATCHES "^[A-Za-z_][A-Za-z0-9_-]*(\\.[A-Za-z_][A-Za-z0-9_-]*)+$")
    message(FATAL_ERROR
        "VORDA_APP_ID must be a reverse-domain identifier such as org.example.App: dot-separated "
        "labels of letters, digits, '-' and '_', none starting with a digit. Got: '${VORDA_APP_ID}'")
endif()

# The development certificate: its PEM text is copied into the program when it is configured, so
# nothing read at run time can add to what the web view trusts. A release build trusts only the
# system store.
set(_vorda_release_types Release MinSizeRel)
if(VORDA_DEV_TRUSTED_CERT)
    set(_vorda_types "${CMAKE_BUILD_TYPE}")
    if(CMAKE_CONFIGURATION_TYPES)
        set(_vorda_types "${CMAKE_CONFIGURATION_TYPES}")
    endif()
    foreach(_vorda_type IN LISTS _vorda_types)
        if(_vorda_type IN_LIST _vorda_release_types)
            message(FATAL_ERROR
                "VORDA_DEV_TRUSTED_CERT is for development and test builds; a ${_vorda_type} build trusts "
                "only the system store. Clear VORDA_DEV_TRUSTED_CERT or use a Debug or RelWithDebInfo build.")
        endif()
    endforeach()
endif()

# vorda_cxx_literal(<out> <text>): <text> as one C++ string literal, whatever it holds. The one
# quoting rule for every value CMake writes into generated C++.
function(vorda_cxx_literal out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "\r" "\\r" text "${text}")
    string(REPLACE "\n" "\\n\"\n    \"" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# vorda_pem_literal(<out> <file>): the certificate in <file> as a C++ string literal, checked to be
# PEM text of modest size. Configure runs again when the file changes.
function(vorda_pem_literal out file)
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
        message(FATAL_ERROR "The development certificate names a file that does not exist: '${file}'")
    endif()
    file(SIZE "${file}" size)
    if(size GREATER 65536)
        message(FATAL_ERROR "The development certificate '${file}' is larger than 64 KiB; it must be one PEM certificate")
    endif()
    file(READ "${file}" pem)
    if(NOT pem MATCHES "-----BEGIN CERTIFICATE-----" OR pem MATCHES "PRIVATE KEY-----")
        message(FATAL_ERROR "The development certificate '${file}' must hold a PEM certificate and no private key")
    endif()
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    # A certificate saved with Windows line ends is the same certificate.
    string(REPLACE "\r" "" pem "${pem}")
    vorda_cxx_literal(literal "${pem}")
    set(${out} "${literal}" PARENT_SCOPE)
endfunction()

# What every build of the product shares, set once here: the generated sources and the install
# rules take them from these variables. The version is the project's.
set(VORDA_PRODUCT_NAME "VORDA")
set(VORDA_VERSION "${PROJECT_VERSION}")
# The day this version was released (YYYY-MM-DD), for the software centre; moves with the version.
set(VORDA_RELEASE_DATE "2026-12-14")
set(VORDA_PACKAGE_NAME "vorda-desktop")
set(VORDA_DEEP_LINK_SCHEME "vorda")

# Where an installed executable finds its application module when it is not beside it.
include(GNUInstallDirs)
set(VORDA_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/${VORDA_PACKAGE_NAME})
# The same folder as seen from the installed executable's, so that the two are found together
# wherever the prefix ends up.
file(RELATIVE_PATH VORDA_MODULE_FROM_BINDIR ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${VORDA_MODULE_INSTALL_DIR})
# The helper that makes the media framework's list of plugins for the engine ahead of its need;
# it lives beside the module (src/media_plugins).
set(VORDA_MEDIA_PLUGINS_HELPER vorda-media-plugins)
