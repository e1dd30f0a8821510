# Shared build helpers. Every component uses these so that warnings,
# sanitizers, output folders and test registration stay the same everywhere.

set(FABRINO_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
set(FABRINO_STEPDLL_DIR ${FABRINO_DIST_DIR}/StepDll)
file(MAKE_DIRECTORY ${FABRINO_DIST_DIR} ${FABRINO_STEPDLL_DIR})
set(FABRINO_INSTALL_MISSING ${CMAKE_CURRENT_LIST_DIR}/install_missing.cmake)

# Everything of the program folder, and nothing else: `make run` builds this
# and the runner only. The helpers below add what they put there; a target
# that makes other files of the program folder adds itself.
add_custom_target(program_folder)

if(FABRINO_SANITIZE AND FABRINO_TSAN)
  message(FATAL_ERROR "FABRINO_SANITIZE and FABRINO_TSAN cannot be combined")
endif()
if(FABRINO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()
if(FABRINO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Warnings for the project's own targets (not for third-party code).
function(fabrino_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wformat=2 -Wno-unused-parameter)
  if(FABRINO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A static library of project code, linked into programs and plug-ins alike.
function(fabrino_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_INCLUDE;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDE})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  fabrino_warnings(${name})
endfunction()

# A shared library of the program folder (dist/Name.so), with hidden symbols:
# only what is marked for export leaves it.
function(fabrino_shared_library name)
  cmake_parse_arguments(A "" "OUTPUT_NAME;DIRECTORY" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  if(NOT A_OUTPUT_NAME)
    set(A_OUTPUT_NAME ${name})
  endif()
  if(NOT A_DIRECTORY)
    set(A_DIRECTORY ${FABRINO_DIST_DIR})
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${A_OUTPUT_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${A_DIRECTORY}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  fabrino_warnings(${name})
  string(FIND "${A_DIRECTORY}/" "${FABRINO_DIST_DIR}/" at)
  if(at EQUAL 0)
    add_dependencies(program_folder ${name})
  endif()
endfunction()

# A step plug-in: dist/StepDll/Name.so exporting only its factory.
function(fabrino_step_plugin name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  fabrino_shared_library(${name} OUTPUT_NAME ${name} DIRECTORY ${FABRINO_STEPDLL_DIR}
    SOURCES ${A_SOURCES} LIBS fabrino_plugin_exports ${A_LIBS})
endfunction()

# A program of the program folder (dist/Name).
function(fabrino_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${FABRINO_DIST_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  fabrino_warnings(${name})
  add_dependencies(program_folder ${name})
endfunction()

# Files of a source folder copied into the program folder (TO) on every
# build, but only those that are missing there: the files in the program
# folder are the user's (edited settings, changed projects) and are kept.
function(fabrino_dist_files name)
  cmake_parse_arguments(A "" "FROM;TO" "" ${ARGN})
  add_custom_target(${name} ALL
    COMMAND ${CMAKE_COMMAND} -DFROM=${A_FROM} -DTO=${A_TO} -P ${FABRINO_INSTALL_MISSING}
    VERBATIM)
  add_dependencies(program_folder ${name})
endfunction()

# A GoogleTest executable registered with CTest, one CTest entry per test, each
# run in its own process, labelled by subsystem.
function(fabrino_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT A_LABEL)
    message(FATAL_ERROR "fabrino_test(${name}) needs a LABEL")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  fabrino_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${A_ENVIRONMENT}")
endfunction()

# Adds each named subfolder of the current folder once it has a CMakeLists.txt,
# in the order given (dependencies first).
function(fabrino_subdirs)
  foreach(sub IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/CMakeLists.txt)
      add_subdirectory(${sub})
    endif()
  endforeach()
endfunction()

# Runs a fabrino_test target's threaded tests under ThreadSanitizer: in the
# tsan preset, one CTest entry per gtest filter, in a process of its own,
# labelled tsan (and LABEL). `make test` builds the target tsan_tests and runs
# `ctest -L tsan` there. Does nothing in other presets.
function(fabrino_tsan_tests target)
  cmake_parse_arguments(A "" "LABEL" "FILTERS" ${ARGN})
  if(NOT FABRINO_TSAN)
    return()
  endif()
  if(NOT TARGET tsan_tests)
    add_custom_target(tsan_tests)
  endif()
  add_dependencies(tsan_tests ${target})
  foreach(filter IN LISTS A_FILTERS)
    string(REGEX REPLACE "[.*:]" "" name "${filter}")
    add_test(NAME tsan.${target}.${name} COMMAND ${target} --gtest_filter=${filter})
    set_tests_properties(tsan.${target}.${name} PROPERTIES LABELS "${A_LABEL};tsan" TIMEOUT 300
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()
