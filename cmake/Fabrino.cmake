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

# A loadable module of the board's kernel, built with Kbuild against Debian's
# linux-source-6.1 configured for 32-bit ARM (compile and modpost; nothing
# runs it). The sources are the ones the host build compiles into the module
# image the tests load; the Kbuild file is written from the same list. Does
# nothing unless FABRINO_KERNEL_MODULES is on (the arm preset).
set(FABRINO_KERNEL_SOURCE /usr/src/linux-source-6.1.tar.xz CACHE FILEPATH "The board kernel's source tarball")
function(fabrino_kbuild_module name)
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  if(NOT FABRINO_KERNEL_MODULES)
    return()
  endif()
  set(make_args ARCH=arm CROSS_COMPILE=${FABRINO_KERNEL_CROSS_COMPILE})
  # The prepared tree lives in the build folder and is made once.
  set(tree ${CMAKE_BINARY_DIR}/linux-arm)
  if(NOT TARGET fabrino_kernel_tree)
    add_custom_command(OUTPUT ${tree}/.fabrino-prepared
      COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/kernel-tree ${FABRINO_KERNEL_SOURCE} ${tree}
              ${CMAKE_BINARY_DIR}/linux-arm.log $(MAKE) ${make_args}
      DEPENDS ${PROJECT_SOURCE_DIR}/scripts/kernel-tree
      COMMENT "Preparing the ARM kernel tree (linux-source-6.1, multi_v7_defconfig)"
      VERBATIM)
    add_custom_target(fabrino_kernel_tree DEPENDS ${tree}/.fabrino-prepared)
  endif()

  # Kbuild writes its objects beside the sources: they are linked in here.
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.kbuild)
  file(MAKE_DIRECTORY ${dir})
  set(objects)
  set(sources)
  foreach(src IN LISTS A_SOURCES)
    get_filename_component(stem ${src} NAME_WE)
    get_filename_component(path ${src} ABSOLUTE)
    file(CREATE_LINK ${path} ${dir}/${stem}.c SYMBOLIC)
    list(APPEND objects ${stem}.o)
    list(APPEND sources ${path})
  endforeach()
  list(JOIN objects " " objects)
  file(CONFIGURE OUTPUT ${dir}/Kbuild CONTENT "# Written by the build from ${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt.
obj-m := ${name}.o
${name}-y := ${objects}
ccflags-y := -I${CMAKE_CURRENT_SOURCE_DIR} -Werror
")
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_custom_command(OUTPUT ${dir}/${name}.ko
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/kernel-module ${tree} ${dir} ${dir}/build.log $(MAKE) ${make_args}
    DEPENDS ${sources} ${headers} ${dir}/Kbuild ${tree}/.fabrino-prepared ${PROJECT_SOURCE_DIR}/scripts/kernel-module
    COMMENT "Building the kernel module ${name}.ko for 32-bit ARM"
    VERBATIM)
  add_custom_target(${name}_ko ALL DEPENDS ${dir}/${name}.ko)
  add_dependencies(${name}_ko fabrino_kernel_tree)
endfunction()
