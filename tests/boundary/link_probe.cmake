# The link-level probe of the display driver's layers: no symbol the
# archive LOWER leaves undefined may be defined by one of the archives
# UPPER ("|"-separated), so the lower layer calls the ones above only
# through pointers the top installs.
#   cmake -DNM=... -DLOWER=... -DUPPER=a.a|b.a -P link_probe.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/nm_symbols.cmake)

nm_symbols(${LOWER} --undefined-only undefined)
nm_symbols(${LOWER} --defined-only own)
if(own)
  list(REMOVE_ITEM undefined ${own})
endif()
string(REPLACE "|" ";" uppers "${UPPER}")
set(upward "")
foreach(upper ${uppers})
  nm_symbols(${upper} --defined-only defined)
  get_filename_component(name ${upper} NAME_WE)
  foreach(symbol ${undefined})
    if(symbol IN_LIST defined)
      list(APPEND upward "${symbol} (defined in ${name})")
    endif()
  endforeach()
endforeach()
list(LENGTH undefined count)
if(upward)
  list(JOIN upward "\n  " text)
  message(FATAL_ERROR "calls up from ${LOWER}:\n  ${text}")
endif()
message(STATUS "${count} symbols left undefined, none of a layer above")
