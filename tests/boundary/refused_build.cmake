# Builds every refused probe (PROBES, "|"-separated) in BUILD_DIR in one
# run that goes on past the failed compiles, and keeps its output in LOG.
# Fails only when the build could not run at all.
string(REPLACE "|" ";" probes "${PROBES}")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${probes} -- -k 0
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
file(WRITE ${LOG} "${out}")
if(NOT out MATCHES "FAILED: ")
  message(FATAL_ERROR "no probe was refused (exit ${rc}):\n${out}")
endif()
