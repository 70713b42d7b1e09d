# The development certificate's configure-time rules, checked on scratch configures of the real
# project: a release build refuses one, and a development build copies the PEM text into the
# program's generated settings (not the path, which the program would have to read).
#
#   cmake -DSOURCE=<project> -DWORK=<scratch folder> -DGENERATOR=<generator> -P dev_certificate_test.cmake

set(pem [=[-----BEGIN CERTIFICATE-----
MIIBfzCCASWgAwIBAgIUQjg7GpOGA51iM7LMTBo8T8GslE4wCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJbG9jYWxob3N0MCAXDTI2MTIxMzE5MzEyNloYDzIxMjYxMTE5
MTkzMTI2WjAUMRIwEAYDVQQDDAlsb2NhbGhvc3QwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAASuE2h/qk1X/qDRtGpnMqJMuLk4RBkQCbnUSdIzHAJl9c/dGQCwvYEY
q1NRJZS1IXBzr7w+ZqOQKXiLyTl2MBTdo1MwUTAdBgNVHQ4EFgQUCvaOBW7fCBXT
/Jvyy5FsPckQzJEwHwYDVR0jBBgwFoAUCvaOBW7fCBXT/Jvyy5FsPckQzJEwDwYD
VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiEAmWW/Ml4lfvQetVQmMi3y
mn7rtopVwKuA8rTn7qNwmOkCIG0KhNvrrr48wDHCqna6eb2c+ltQY/kj4k/lo1eG
yZaa
-----END CERTIFICATE-----
]=])

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(cert "${WORK}/dev-cert.pem")
file(WRITE "${cert}" "${pem}")

function(configure_with out_result out_output build_type cert_file)
    string(MAKE_C_IDENTIFIER "${build_type}" dir)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/${dir}" -G "${GENERATOR}"
                -DCMAKE_BUILD_TYPE=${build_type} -DVORDA_DEV_TRUSTED_CERT=${cert_file}
                -DVORDA_BUILD_TESTS=OFF -DVORDA_BUILD_BENCH=OFF
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(${out_result} "${result}" PARENT_SCOPE)
    # CMake wraps its messages; the checks read the words.
    string(REGEX REPLACE "[ \n]+" " " output "${output}")
    set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

# Release builds trust only the system store.
foreach(type Release MinSizeRel)
    configure_with(result output ${type} "${cert}")
    if(result EQUAL 0)
        message(SEND_ERROR "a ${type} configure with a development certificate succeeded")
    elseif(NOT output MATCHES "VORDA_DEV_TRUSTED_CERT is for development and test builds; a ${type} build trusts only the system store\\.")
        message(SEND_ERROR "a ${type} configure failed without the refusal:\n${output}")
    endif()
endforeach()

# A development build embeds the certificate's text in the program's generated settings.
configure_with(result output RelWithDebInfo "${cert}")
if(NOT result EQUAL 0)
    message(SEND_ERROR "a RelWithDebInfo configure with a development certificate failed:\n${output}")
else()
    file(READ "${WORK}/RelWithDebInfo/src/vorda_build_values.cpp" generated)
    # Every line of the certificate is there, as C++ string text.
    string(REGEX REPLACE "\n$" "" body "${pem}")
    string(REPLACE "\n" ";" lines "${body}")
    foreach(line IN LISTS lines)
        string(FIND "${generated}" "\"${line}\\n\"" at)
        if(at EQUAL -1)
            message(SEND_ERROR "the generated settings lack the certificate line '${line}':\n${generated}")
            break()
        endif()
    endforeach()
    string(FIND "${generated}" "${cert}" at)
    if(NOT at EQUAL -1)
        message(SEND_ERROR "the generated settings name the certificate's path:\n${generated}")
    endif()
endif()

# A file that also holds a private key is not copied into a program.
file(WRITE "${WORK}/with-key.pem" "${pem}-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
configure_with(result output Debug "${WORK}/with-key.pem")
if(result EQUAL 0 OR NOT output MATCHES "must hold a PEM certificate and no private key")
    message(SEND_ERROR "a certificate file with a private key was accepted:\n${output}")
endif()

file(REMOVE_RECURSE "${WORK}")
