# The include-path probe of a client outside the display driver: none of
# the client's include directories ("|"-separated) lies in the display
# driver's tree, so no header of it but the contracts (interface/) can be
# reached.
#   cmake -DDIRS=a|b -DFORBIDDEN=<display dir> -P include_probe.cmake
cmake_minimum_required(VERSION 3.20)
string(REPLACE "|" ";" dirs "${DIRS}")
set(found "")
foreach(dir ${dirs})
  file(REAL_PATH "${dir}" real)
  string(FIND "${real}/" "${FORBIDDEN}/" at)
  if(at EQUAL 0)
    list(APPEND found ${dir})
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "include directories inside the display driver: ${found}")
endif()
message(STATUS "no include directory inside ${FORBIDDEN} (${DIRS})")
