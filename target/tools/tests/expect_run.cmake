# Runs PROGRAM (through EMULATOR when set) and fails unless it exits with
# STATUS and prints exactly the lines of OUTPUT ('|' between lines) on stdout.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "|" "\n" expected "${OUTPUT}\n")
if(NOT status STREQUAL STATUS OR NOT out STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM}: exit ${status} (expected ${STATUS}), stdout:\n${out}\nstderr:\n${err}")
endif()
message(STATUS "${out}${err}")
