# The README's picture of the curator's questions: the example's whole entry
# graph (`velmark causes --dot` after `velmark add` of the example report),
# drawn by Graphviz's dot. ReadmeTest compares docs/curators-questions.svg,
# which the README shows, with the one drawn here.

find_program(VELMARK_DOT dot)
if(NOT VELMARK_DOT)
  message(FATAL_ERROR
    "Graphviz's dot was not found: the build draws the README's picture with it. "
    "Install the Debian package graphviz (scripts/install-deps installs it).")
endif()

set(VELMARK_PICTURE ${PROJECT_BINARY_DIR}/doc/curators-questions.svg)
add_custom_command(
  OUTPUT ${VELMARK_PICTURE}
  COMMAND ${CMAKE_COMMAND}
    -DVELMARK=$<TARGET_FILE:velmark> -DDOT=${VELMARK_DOT}
    -DEXAMPLES=${PROJECT_SOURCE_DIR}/examples -DWORK=${PROJECT_BINARY_DIR}/doc/picture
    -DOUTPUT=${VELMARK_PICTURE}
    -P ${PROJECT_SOURCE_DIR}/cmake/draw_picture.cmake
  DEPENDS velmark ${PROJECT_SOURCE_DIR}/cmake/draw_picture.cmake
    ${PROJECT_SOURCE_DIR}/examples/tarvel/build-constraints.yaml ${PROJECT_SOURCE_DIR}/examples/bounds-report.txt
  COMMENT "Drawing ${VELMARK_PICTURE} from the example"
  VERBATIM)
add_custom_target(velmark_picture ALL DEPENDS ${VELMARK_PICTURE})
# Beside the installed README, where its link points.
install(FILES ${VELMARK_PICTURE} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# The README's pictures of the status site, which scripts/screenshots takes.
install(FILES ${PROJECT_SOURCE_DIR}/docs/site-index.png ${PROJECT_SOURCE_DIR}/docs/site-maintainer.png
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
