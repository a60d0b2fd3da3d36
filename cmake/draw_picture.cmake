# cmake -DVELMARK=... -DDOT=... -DEXAMPLES=... -DWORK=... -DOUTPUT=... -P draw_picture.cmake
# On a copy of the example file: add the example report, print the graph of
# every entry, draw it as SVG.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${EXAMPLES}/tarvel/build-constraints.yaml DESTINATION ${WORK})

function(step)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status ${step_io})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Drawing the picture: `${ARGN}` failed (${status})")
  endif()
endfunction()

set(step_io INPUT_FILE ${EXAMPLES}/bounds-report.txt OUTPUT_QUIET)
step(${VELMARK} add)
set(step_io OUTPUT_FILE ${WORK}/entries.dot)
step(${VELMARK} causes --dot)
set(step_io)
step(${DOT} -Tsvg -o ${OUTPUT} ${WORK}/entries.dot)
