# The rooms check catches what it is for: a copy of the shell's sources with one include that
# runs back up (the bridge reaching the app) and one source outside any room must fail, naming
# both. Run as cmake -DSOURCE=<repo> -DWORK=<scratch folder> -P rooms_check_test.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${WORK}")
file(COPY "${SOURCE}/shell/src/" DESTINATION "${WORK}/src")
file(APPEND "${WORK}/src/bridge/bridge.cpp" "#include \"app/app_core.h\"\n")
file(WRITE "${WORK}/src/stray.cpp" "int stray;\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -DSHELL=${WORK}/src -P "${SOURCE}/tests/unit/shell/rooms_check.cmake"
                RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_VARIABLE output)
if(result EQUAL 0)
    message(FATAL_ERROR "the check passed a bridge that includes the app:\n${output}")
endif()
foreach(expected "bridge/bridge.cpp: #include \"app/app_core.h\": the bridge room may not include the app room"
                 "stray.cpp: every source of the shell lives in one of the rooms")
    string(FIND "${output}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the check did not say: ${expected}\nIt said:\n${output}")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
