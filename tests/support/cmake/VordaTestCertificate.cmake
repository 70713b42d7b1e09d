# Makes the self-signed certificate that the test site and the demo site serve, once per build
# folder. The web view of a test build trusts exactly this certificate for the site host.
#
#   vorda_test_certificate(<dir> <cert-var> <key-var>)
#
# writes <dir>/test-site-cert.pem and <dir>/test-site-key.pem unless both exist, and sets the two
# variables in the caller's scope to their paths.
function(vorda_test_certificate dir cert_var key_var)
    set(cert "${dir}/test-site-cert.pem")
    set(key "${dir}/test-site-key.pem")
    if(NOT EXISTS "${cert}" OR NOT EXISTS "${key}")
        find_program(VORDA_OPENSSL openssl REQUIRED)
        file(MAKE_DIRECTORY "${dir}")
        execute_process(
            COMMAND "${VORDA_OPENSSL}" req -x509 -newkey rsa:2048 -nodes -sha256 -days 36500
                    -subj "/CN=localhost"
                    -addext "subjectAltName=DNS:localhost,DNS:*.localhost,IP:127.0.0.1,IP:::1"
                    -addext "extendedKeyUsage=serverAuth"
                    -keyout "${key}.tmp" -out "${cert}.tmp"
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "openssl could not make the test certificate:\n${output}")
        endif()
        file(RENAME "${key}.tmp" "${key}")
        file(RENAME "${cert}.tmp" "${cert}")
    endif()
    set(${cert_var} "${cert}" PARENT_SCOPE)
    set(${key_var} "${key}" PARENT_SCOPE)
endfunction()
