cmake_minimum_required(VERSION 3.25)
# Fails when a library of the step folder exports anything but its one factory.
# Run as: cmake -DNM=... -DSTEPDLL_DIR=... -P check_exports.cmake
set(factories
  CreateStepInterFace                 # step plug-ins
  CreateStepUIInterFace               # step UI provider, default page library
  CreateDRAMCalibrationUIInterFace    # settings pages
  CreateTorvikStepUIInterFace)

file(GLOB libraries ${STEPDLL_DIR}/*.so)
set(checked 0)
foreach(library IN LISTS libraries)
  execute_process(COMMAND ${NM} -D --defined-only ${library}
    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${library}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  set(exports "")
  foreach(line IN LISTS lines)
    # "address type name"; type letters of code and data only.
    if(line MATCHES "^[0-9a-fA-F]* +[TDBRVWiu] +([^ ]+)$")
      list(APPEND exports ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(LENGTH exports count)
  set(first "")
  if(count EQUAL 1)
    list(GET exports 0 first)
  endif()
  if(NOT count EQUAL 1 OR NOT first IN_LIST factories)
    message(FATAL_ERROR "${library} exports [${exports}], expected one factory of [${factories}]")
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()
message(STATUS "${checked} libraries of ${STEPDLL_DIR} export only their factory")
