# zemble_embed_text(TARGET FILE NAMESPACE SYMBOL): compiles the text of FILE into TARGET as
# `const char* const NAMESPACE::SYMBOL`, regenerated whenever FILE changes.
function(zemble_embed_text target file namespace symbol)
  get_filename_component(stem ${file} NAME)
  set(out ${CMAKE_BINARY_DIR}/embedded/${target}_${stem}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DNAMESPACE=${namespace} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding ${stem}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
