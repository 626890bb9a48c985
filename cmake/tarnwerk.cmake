# Helpers shared by the subsystem folders.

# Sources of one folder below src/, picked up by glob so that a new file needs no
# edit of a shared list.
function(tw_glob_sources out dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# One gtest executable per folder below tests/unit/: the MuPDF-linked library is
# shared, so each executable stays small.
function(tw_add_test_suite name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(test_${name} ${_srcs})
  set_property(GLOBAL APPEND PROPERTY TW_TEST_TARGETS test_${name})
  target_link_libraries(test_${name} PRIVATE tarnwerk_core tw_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    TW_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TW_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Load tests (gtest names matching "*.Load*") carry the label "no-sanitizer" and a
  # longer timeout, so the sanitizer run leaves them out.
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*.Load*")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "*.Load*" TEST_LIST test_${name}_SLOW
    PROPERTIES TIMEOUT 900 LABELS no-sanitizer)
endfunction()

# The back end's layers. Each layer is a library target of its own whose include path
# holds only its own folders and those of the layers below it, so an include against
# the direction of the layers ("detect" reaching into "commands") fails to compile.
# The include path is a folder of links into src/, one per allowed folder.
set(TW_LAYERS "" CACHE INTERNAL "")

function(tw_layer_folders out layer)
  set(_acc ${TW_LAYER_${layer}_FOLDERS})
  foreach(dep ${TW_LAYER_${layer}_DEPS})
    tw_layer_folders(_sub ${dep})
    list(APPEND _acc ${_sub})
  endforeach()
  list(REMOVE_DUPLICATES _acc)
  set(${out} ${_acc} PARENT_SCOPE)
endfunction()

# tw_add_layer(NAME FOLDERS f… [DEPS layer…] [LIBS target…] [TYPE OBJECT|SHARED])
# A layer whose folders hold no sources yet is only declared, so that the layers still
# to come already have their place.
function(tw_add_layer name)
  cmake_parse_arguments(L "" "TYPE" "FOLDERS;DEPS;LIBS" ${ARGN})
  if(NOT L_TYPE)
    set(L_TYPE OBJECT)
  endif()
  set(TW_LAYER_${name}_FOLDERS ${L_FOLDERS} CACHE INTERNAL "")
  set(TW_LAYER_${name}_DEPS ${L_DEPS} CACHE INTERNAL "")
  tw_layer_folders(_folders ${name})
  set(_inc ${CMAKE_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${_inc})
  # Links are removed one by one (file(REMOVE) takes the link, never what it points to).
  file(GLOB _old LIST_DIRECTORIES true ${_inc}/*)
  foreach(old ${_old})
    file(REMOVE ${old})
  endforeach()
  foreach(f ${_folders})
    if(EXISTS ${CMAKE_SOURCE_DIR}/src/${f})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${f} ${_inc}/${f} SYMBOLIC)
    endif()
  endforeach()
  set(_srcs "")
  foreach(f ${L_FOLDERS})
    tw_glob_sources(_s ${CMAKE_SOURCE_DIR}/src/${f})
    list(APPEND _srcs ${_s})
  endforeach()
  if(NOT _srcs)
    return()
  endif()
  add_library(tw_${name} ${L_TYPE} ${_srcs})
  target_include_directories(tw_${name} PRIVATE ${_inc})
  if(L_LIBS)
    target_link_libraries(tw_${name} PRIVATE ${L_LIBS})
  endif()
  set(TW_LAYERS ${TW_LAYERS} ${name} CACHE INTERNAL "")
endfunction()
