# Registers the GoogleTest cases of a test binary with CTest, with every label given.
#
#   vorda_discover_tests(<target> LABELS <label>... TIMEOUT <seconds>
#                        [DISCOVERY_TIMEOUT <seconds>] [PROPERTIES <name> <value>...])
#
# gtest_discover_tests passes its PROPERTIES through several rounds of list expansion, so a label
# list such as "unit;dbus" arrives split into separate arguments and the properties after it are
# paired wrongly. The labels are therefore set here, at test time, by a script that CTest runs
# after the discovered tests are known.
function(vorda_discover_tests target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;DISCOVERY_TIMEOUT" "LABELS;PROPERTIES")
    if(NOT arg_LABELS OR NOT arg_TIMEOUT)
        message(FATAL_ERROR "vorda_discover_tests(${target}): LABELS and TIMEOUT are required")
    endif()
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "vorda_discover_tests(${target}): unknown ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_DISCOVERY_TIMEOUT)
        set(arg_DISCOVERY_TIMEOUT 60)
    endif()
    gtest_discover_tests(${target}
        TEST_LIST ${target}_TESTS
        DISCOVERY_TIMEOUT ${arg_DISCOVERY_TIMEOUT}
        PROPERTIES TIMEOUT ${arg_TIMEOUT} ${arg_PROPERTIES})

    set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
    file(WRITE "${script}"
        "foreach(test IN LISTS ${target}_TESTS)\n"
        "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${arg_LABELS}\")\n"
        "endforeach()\n")
    # Runs after gtest_discover_tests' own include file, which defines ${target}_TESTS.
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
