# zemble_unity(<target>): compiles the target's sources in batches of ZEMBLE_UNITY_BATCH files that
# define no file-local name in common (see unity_groups.py). A source edited to clash with its batch
# needs a fresh configure (touch CMakeLists.txt); new files trigger one anyway.
function(zemble_unity target)
  if(NOT ZEMBLE_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(paths "")
  foreach(src ${sources})
    if(NOT IS_ABSOLUTE ${src})
      set(src ${source_dir}/${src})
    endif()
    list(APPEND paths ${src})
  endforeach()
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/unity_groups.py ${ZEMBLE_UNITY_BATCH}
            "${CMAKE_SOURCE_DIR}/src;${CMAKE_SOURCE_DIR}/standin;${CMAKE_SOURCE_DIR}/tests" ${paths}
    OUTPUT_VARIABLE grouping RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "unity grouping failed for ${target}")
  endif()
  string(REPLACE "\n" ";" lines "${grouping}")
  foreach(line ${lines})
    if(line MATCHES "^([0-9]+) (.+)$")
      set_property(SOURCE ${CMAKE_MATCH_2} TARGET_DIRECTORY ${target}
                   PROPERTY UNITY_GROUP "${target}_${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
