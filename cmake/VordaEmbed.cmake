# vorda_embed(TARGET MODE SYMBOL INPUT): generates a source that defines
# `extern const std::string_view SYMBOL` from INPUT and adds it to TARGET.
function(vorda_embed target mode symbol input)
    get_filename_component(_abs "${input}" ABSOLUTE)
    string(REGEX REPLACE "[^A-Za-z0-9_]" "_" _stem "${symbol}")
    set(_out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${_stem}.cpp")
    add_custom_command(
        OUTPUT "${_out}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/embedded"
        COMMAND vorda-embed ${mode} ${symbol} "${_out}" "${_abs}"
        DEPENDS vorda-embed "${_abs}"
        COMMENT "Embedding ${input} (${mode})"
        VERBATIM)
    target_sources(${target} PRIVATE "${_out}")
endfunction()
