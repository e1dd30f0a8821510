# Runs the board's Tellpin (under EMULATOR) where no GPIO driver is present:
# the usage text, a range error and the missing node, each with its exit code.
function(expect code output)
  execute_process(COMMAND ${EMULATOR} ${TELLPIN} ${ARGN}
    RESULT_VARIABLE got_code OUTPUT_VARIABLE got_output)
  if(NOT got_code STREQUAL "${code}" OR NOT got_output MATCHES "${output}")
    message(FATAL_ERROR "Tellpin ${ARGN}: exit ${got_code}, output:\n${got_output}")
  endif()
endfunction()

if(EXISTS /dev/gpio)
  message(FATAL_ERROR "this machine has /dev/gpio: the run needs a machine without one")
endif()
expect(0 "^\nUsage: Tellpin CHANNEL PIN VALUE\n")
expect(1 "^Error: Channel out of range!\n$" 4 0 1)
expect(1 "^Error: pin offset out of range!\n$" 0 -1 1)
expect(1 "^Can't open node /dev/gpio !\n$" 1 16 0)
