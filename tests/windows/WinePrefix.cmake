# The wine prefix of the wine tests. ACTION=create stops a server left on the prefix, removes
# the prefix and initialises a new one (the few seconds of the first start are paid here,
# once); ACTION=stop ends the prefix's server so that nothing outlives the test run.
# Called as: cmake -DWINE=... -DWINESERVER=... -DPREFIX=... -DACTION=create|stop -P WinePrefix.cmake
set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} "-all")
if(EXISTS "${PREFIX}")
  execute_process(COMMAND "${WINESERVER}" -k OUTPUT_QUIET ERROR_QUIET)
endif()
if(ACTION STREQUAL "create")
  file(REMOVE_RECURSE "${PREFIX}")
  # Into a file, not a pipe: the services that wineboot starts keep its output open for a
  # while after it has returned, and the test would wait for them.
  set(log "${PREFIX}-wineboot.log")
  execute_process(COMMAND "${WINE}" wineboot -i RESULT_VARIABLE result OUTPUT_FILE "${log}" ERROR_FILE "${log}")
  if(NOT result EQUAL 0 OR NOT EXISTS "${PREFIX}/drive_c/windows/system32/cmd.exe")
    file(READ "${log}" text)
    message(FATAL_ERROR "wineboot could not initialise the prefix ${PREFIX} (result ${result}):\n${text}")
  endif()
endif()
