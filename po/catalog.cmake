# The template of the app's words, drawn from the sources (every file of base/, shell/,
# services/ and src/ that marks a text with tr, N_, tr_plural or tr_context), then:
# MODE=update  writes it to po/vorda-desktop.pot and merges it into each po/<language>.po;
# MODE=check   fails unless the committed template holds exactly the sources' texts and every
#              catalog translates each of them (no text missing, none left fuzzy).
foreach(var SOURCE XGETTEXT MSGMERGE MSGCMP VERSION WORK MODE)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "catalog.cmake needs -D${var}=...")
    endif()
endforeach()

set(files)
foreach(folder base shell services src)
    file(GLOB_RECURSE found RELATIVE ${SOURCE} ${SOURCE}/${folder}/*.cpp ${SOURCE}/${folder}/*.h)
    list(APPEND files ${found})
endforeach()
list(SORT files)
set(marked)
foreach(file ${files})
    file(STRINGS ${SOURCE}/${file} uses REGEX "(tr|N_|tr_plural|tr_context)\\(\"")
    if(uses)
        list(APPEND marked ${file})
    endif()
endforeach()

file(MAKE_DIRECTORY ${WORK})
set(fresh ${WORK}/vorda-desktop.pot)
execute_process(
    COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 --keyword= --keyword=tr --keyword=N_
            --keyword=tr_plural:1,2 --keyword=tr_context:1c,2 --add-comments=Translators:
            --package-name=vorda-desktop --package-version=${VERSION} --sort-by-file --add-location=file --no-wrap
            -o ${fresh} ${marked}
    WORKING_DIRECTORY ${SOURCE}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "xgettext failed")
endif()

file(STRINGS ${SOURCE}/po/LINGUAS languages REGEX "^[a-zA-Z_@]+$")
set(template ${SOURCE}/po/vorda-desktop.pot)
if(MODE STREQUAL "update")
    # The creation date changes at every run; a template whose texts did not change is kept.
    file(READ ${fresh} fresh_text)
    set(old_text "")
    if(EXISTS ${template})
        file(READ ${template} old_text)
    endif()
    string(REGEX REPLACE "\"POT-Creation-Date: [^\"]*\"" "" fresh_cmp "${fresh_text}")
    string(REGEX REPLACE "\"POT-Creation-Date: [^\"]*\"" "" old_cmp "${old_text}")
    if(NOT fresh_cmp STREQUAL old_cmp)
        file(COPY_FILE ${fresh} ${template})
    endif()
    foreach(language ${languages})
        execute_process(COMMAND ${MSGMERGE} --quiet --update --backup=none --no-wrap --sort-by-file --add-location=file
                                ${SOURCE}/po/${language}.po ${template}
                        RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "msgmerge failed for ${language}.po")
        endif()
    endforeach()
    message(STATUS "po/vorda-desktop.pot: ${marked}")
    return()
endif()

# Both ways: the committed template has every text of the sources, and no text they lost.
set(failed FALSE)
foreach(pair "${template};${fresh}" "${fresh};${template}")
    list(GET pair 0 def)
    list(GET pair 1 ref)
    execute_process(COMMAND ${MSGCMP} --use-untranslated ${def} ${ref} RESULT_VARIABLE status
                    ERROR_VARIABLE out OUTPUT_VARIABLE out)
    if(NOT status EQUAL 0)
        message(SEND_ERROR "po/vorda-desktop.pot does not match the sources (build the target vorda-pot):\n${out}")
        set(failed TRUE)
    endif()
endforeach()
foreach(language ${languages})
    # Without --use-untranslated and --use-fuzzy, an untranslated or fuzzy text counts as missing.
    execute_process(COMMAND ${MSGCMP} ${SOURCE}/po/${language}.po ${fresh} RESULT_VARIABLE status
                    ERROR_VARIABLE out OUTPUT_VARIABLE out)
    if(NOT status EQUAL 0)
        message(SEND_ERROR "po/${language}.po does not translate every text:\n${out}")
        set(failed TRUE)
    endif()
endforeach()
if(failed)
    message(FATAL_ERROR "the catalogs lag behind the sources")
endif()
message(STATUS "the template and ${languages} match ${marked}")
