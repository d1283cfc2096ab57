# The layers point one way: each directory may include only from itself and
# from the layers below it.
#   base/      base
#   script/    base script
#   lines/     base script lines
#   services/  base script services
#   host/      everything
# Run as: cmake -DROOT=<source dir> -P cmake/CheckLayers.cmake
# Exits with an error listing every include that points up (or sideways).
if(NOT ROOT)
  message(FATAL_ERROR "CheckLayers: ROOT is not set")
endif()

set(allowed_base base)
set(allowed_script base script)
set(allowed_lines base script lines)
set(allowed_services base script services)

set(bad)
foreach(layer base script lines services)
  file(GLOB_RECURSE sources "${ROOT}/${layer}/*.cpp" "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.inc")
  foreach(src IN LISTS sources)
    file(STRINGS "${src}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"/]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"/]+)/.*$" "\\1" top "${line}")
      list(FIND allowed_${layer} "${top}" at)
      if(at EQUAL -1)
        file(RELATIVE_PATH rel "${ROOT}" "${src}")
        string(STRIP "${line}" line)
        list(APPEND bad "${rel}: ${line} (${layer}/ may include only: ${allowed_${layer}})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "includes against the layers:\n  ${text}")
endif()
