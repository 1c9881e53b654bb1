# Prints the compiler's messages about the probe PROBE (the lines that name
# its source file) from the log of the refused probes' build (LOG); nothing
# when it compiled.
file(STRINGS ${LOG} lines REGEX "/${PROBE}\\.cpp:")
foreach(line ${lines})
  message("${line}")
endforeach()
if(NOT lines)
  message("${PROBE} compiled: nothing refused it")
endif()
