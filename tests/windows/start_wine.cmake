# Starts Wine's server and its background programs (services, desktop) before
# the Windows tests, with their standard streams going nowhere. Otherwise the
# first test program to run starts them, they inherit its output pipe, and
# ctest waits on that pipe until Wine shuts down at the very end: that test
# then lasts as long as the whole run and times out on a slow machine. Once
# started, each Wine program also starts in a fraction of the time.
#
# The server stays PERSIST seconds after its last program ends, then exits
# with its background programs: nothing is left running after the tests.
#
# Usage: cmake -DWINE=... [-DWINESERVER=...] -DPERSIST=seconds -P start_wine.cmake
if(WINESERVER)
  execute_process(COMMAND ${WINESERVER} -p${PERSIST}
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
endif()
# Creates the prefix too when there is none yet.
execute_process(COMMAND ${WINE} cmd /c exit
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
  RESULT_VARIABLE result TIMEOUT 280)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Wine did not start a program: ${result}")
endif()
