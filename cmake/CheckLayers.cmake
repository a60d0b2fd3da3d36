# Fails when a source includes a header of a higher layer:
#   cmake -DSOURCE_DIR=<repository> -P cmake/CheckLayers.cmake
# The layers, lowest first, are the folders of src/; error.hpp, at src/,
# is below them all. The libraries' link order keeps the symbols in line;
# this keeps the headers so too.
set(layers util model snapshot command cli)
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp)
set(findings "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+/" folder "${source}")
  if(folder STREQUAL "")
    # main.cpp stands above every layer; error.hpp (and its test) below.
    if(source STREQUAL "main.cpp")
      continue()
    endif()
    set(rank -1)
  else()
    string(REPLACE "/" "" folder "${folder}")
    list(FIND layers ${folder} rank)
  endif()
  file(STRINGS ${SOURCE_DIR}/src/${source} includes REGEX "^#include \"[a-z_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" included "${line}")
    list(FIND layers ${included} included_rank)
    if(included_rank GREATER rank)
      string(APPEND findings "src/${source}: ${line} (a higher layer)\n")
    endif()
  endforeach()
endforeach()
if(NOT findings STREQUAL "")
  list(JOIN layers " < " order)
  message(FATAL_ERROR "Includes that go up the layers (${order}):\n${findings}")
endif()
