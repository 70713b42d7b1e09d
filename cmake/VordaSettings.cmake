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

if(VORDA_DEV_TRUSTED_CERT AND NOT EXISTS "${VORDA_DEV_TRUSTED_CERT}")
    message(FATAL_ERROR "VORDA_DEV_TRUSTED_CERT names a file that does not exist: '${VORDA_DEV_TRUSTED_CERT}'")
endif()
if(VORDA_DEV_TRUSTED_CERT AND CMAKE_BUILD_TYPE STREQUAL "Release")
    message(FATAL_ERROR "VORDA_DEV_TRUSTED_CERT is for development and test builds; a Release build trusts only the system store")
endif()

set(VORDA_PRODUCT_NAME "VORDA")
set(VORDA_VERSION "${PROJECT_VERSION}")
set(VORDA_PACKAGE_NAME "vorda-desktop")
