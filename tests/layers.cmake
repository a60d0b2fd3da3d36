# The layers hold in the build:
#   cmake -DCOMPILER=c++ -DINCLUDES=dir|dir -DSOURCE_DIR=<repository> -DWORK=<dir> -P tests/layers.cmake
# 1. A one-line source compiled with velmark_util's include path (INCLUDES)
#    fails when it includes a command header, with the missing header as the
#    reason; the same line with a util header compiles.
# 2. The include check (cmake/CheckLayers.cmake) of a util folder fails on
#    a command header reached by the spellings that the include path does
#    not see (relative, angled, indented), naming each; a util folder whose
#    includes stay in their layer passes.
string(REPLACE "|" ";" includes "${INCLUDES}")
set(flags -std=c++20 -fsyntax-only)
foreach(dir IN LISTS includes)
  list(APPEND flags -I${dir})
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(compile name line out_status out_err)
  file(WRITE ${WORK}/${name}.cpp "${line}\n")
  execute_process(COMMAND ${COMPILER} ${flags} ${WORK}/${name}.cpp RESULT_VARIABLE status ERROR_VARIABLE err)
  set(${out_status} ${status} PARENT_SCOPE)
  set(${out_err} "${err}" PARENT_SCOPE)
endfunction()

compile(up "#include \"command/report.hpp\"" status err)
# g++ and clang++ say it in their own words.
if(status EQUAL 0 OR NOT err MATCHES "command/report.hpp: No such file or directory|'command/report.hpp' file not found")
  message(FATAL_ERROR "velmark_util compiled an include of command/report.hpp (status ${status}):\n${err}")
endif()
compile(down "#include \"util/text.hpp\"" status err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "velmark_util did not compile an include of util/text.hpp:\n${err}")
endif()

# A small tree of two layers for the check.
function(check_tree tree out_status out_err)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -DLAYER=util -P
    ${SOURCE_DIR}/cmake/CheckLayers.cmake RESULT_VARIABLE status ERROR_VARIABLE err)
  set(${out_status} ${status} PARENT_SCOPE)
  set(${out_err} "${err}" PARENT_SCOPE)
endfunction()
set(bad ${WORK}/bad)
file(WRITE ${bad}/src/command/report.hpp "#pragma once\n")
file(WRITE ${bad}/src/util/text.hpp "#pragma once\n")
file(WRITE ${bad}/src/util/relative.cpp "#include \"../command/report.hpp\"\n")
file(WRITE ${bad}/src/util/angled.cpp "#include <command/report.hpp>\n")
file(WRITE ${bad}/src/util/indented.hpp "#pragma once\n#if 1\n  #  include \"command/report.hpp\"\n#endif\n")
check_tree(${bad} status err)
foreach(expected IN ITEMS
    "src/util/relative.cpp: #include \"../command/report.hpp\" is src/command/report.hpp, of the layer command"
    "src/util/angled.cpp: #include <command/report.hpp> is src/command/report.hpp, of the layer command"
    "src/util/indented.hpp:   #  include \"command/report.hpp\" is src/command/report.hpp, of the layer command")
  string(FIND "${err}" "${expected}" at)
  if(status EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "The include check did not say \"${expected}\" (status ${status}):\n${err}")
  endif()
endforeach()

set(good ${WORK}/good)
file(WRITE ${good}/src/command/report.hpp "#pragma once\n")
file(WRITE ${good}/src/util/text.hpp "#pragma once\n")
file(WRITE ${good}/src/util/text.cpp "#include \"util/text.hpp\"\n#include <../util/text.hpp>\n#include \"text.hpp\"\n")
check_tree(${good} status err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The include check refused includes within the layer:\n${err}")
endif()
