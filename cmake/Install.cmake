# Installing and packaging: the binary, its manual page, its shell
# completions (bash, zsh, fish) and its documentation, and a Debian package of the same.
#
# The manual page and the completions are generated at build time from the
# program's command table (tools/docgen.cpp links the same library as the
# binary), so they always show the program's own commands and options.

include(GNUInstallDirs)

# Installing and packaging take the tree as it is built: neither `make
# install` nor cpack builds `all` first, so the end-to-end tests that package
# never relink the binary under the tests that run it. They fail on a stale
# tree instead ("build first").
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

add_executable(velmark_docgen
  ${PROJECT_SOURCE_DIR}/tools/docgen.cpp
  ${PROJECT_SOURCE_DIR}/tools/generator.cpp
  ${PROJECT_SOURCE_DIR}/tools/man_page.cpp
  ${PROJECT_SOURCE_DIR}/tools/completion.cpp)
target_link_libraries(velmark_docgen PRIVATE velmark_cli)

# velmark_docgen KIND docs/TEMPLATE OUTPUT
set(VELMARK_GENERATED_DOCS)
function(velmark_generate kind template output)
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND velmark_docgen ${kind} ${PROJECT_SOURCE_DIR}/docs/${template} ${output}
    # The generator leaves a file that would not change as it is; the time
    # stamp says it is up to date all the same, so that the next build (and
    # the tests' check for a stale tree) does not generate it again.
    COMMAND ${CMAKE_COMMAND} -E touch ${output}
    DEPENDS velmark_docgen ${PROJECT_SOURCE_DIR}/docs/${template}
    COMMENT "Generating ${output} from the command table"
    VERBATIM)
  set(VELMARK_GENERATED_DOCS ${VELMARK_GENERATED_DOCS} ${output} PARENT_SCOPE)
endfunction()

set(VELMARK_MAN_PAGE ${PROJECT_BINARY_DIR}/doc/velmark.1)
set(VELMARK_COMPLETION ${PROJECT_BINARY_DIR}/doc/completions/velmark)
velmark_generate(man velmark.1.in ${VELMARK_MAN_PAGE})
velmark_generate(bash velmark.bash.in ${VELMARK_COMPLETION})
set(VELMARK_ZSH_COMPLETION ${PROJECT_BINARY_DIR}/doc/completions/_velmark)
set(VELMARK_FISH_COMPLETION ${PROJECT_BINARY_DIR}/doc/completions/velmark.fish)
velmark_generate(zsh velmark.zsh.in ${VELMARK_ZSH_COMPLETION})
velmark_generate(fish velmark.fish.in ${VELMARK_FISH_COMPLETION})

# Debian wants manual pages and changelogs compressed, with neither name nor
# time stamp in the header so that two builds give the same bytes.
find_program(VELMARK_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${VELMARK_MAN_PAGE}.gz
  COMMAND ${VELMARK_GZIP} -9nkf ${VELMARK_MAN_PAGE}
  DEPENDS ${VELMARK_MAN_PAGE}
  VERBATIM)
set(VELMARK_CHANGELOG ${PROJECT_BINARY_DIR}/doc/changelog)
add_custom_command(
  OUTPUT ${VELMARK_CHANGELOG}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/changelog ${VELMARK_CHANGELOG}
  COMMAND ${VELMARK_GZIP} -9nf ${VELMARK_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/changelog
  VERBATIM)
list(APPEND VELMARK_GENERATED_DOCS ${VELMARK_MAN_PAGE}.gz ${VELMARK_CHANGELOG}.gz)
add_custom_target(velmark_docs ALL DEPENDS ${VELMARK_GENERATED_DOCS})

# The changelog's newest entry is the version being built: raising the
# project's version needs an entry that says what changed.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/docs/changelog ${PROJECT_SOURCE_DIR}/LICENSE)
file(STRINGS ${PROJECT_SOURCE_DIR}/docs/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^velmark \\(([^)]+)\\) " OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "docs/changelog begins with \"${changelog_top}\"; "
    "its newest entry must be for version ${PROJECT_VERSION}, the project's version")
endif()

# Debian's machine-readable copyright file, made from LICENSE: its
# copyright line and, indented, the permission text after it.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDER\" followed by the license text")
endif()
set(VELMARK_COPYRIGHT ${CMAKE_MATCH_1})
string(REPLACE "\n\n" "\n.\n" license_text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " license_text " ${license_text}")
set(VELMARK_LICENSE_TEXT "${license_text}")
set(VELMARK_CONTACT "The velmark maintainers <velmark@example.org>")
configure_file(${PROJECT_SOURCE_DIR}/docs/copyright.in ${PROJECT_BINARY_DIR}/doc/copyright @ONLY)

install(TARGETS velmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VELMARK_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VELMARK_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
# Where Debian's zsh and fish look for the completions of installed packages.
install(FILES ${VELMARK_ZSH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
install(FILES ${VELMARK_FISH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${VELMARK_CHANGELOG}.gz ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README's examples run on these files.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  USE_SOURCE_PERMISSIONS)

# The end-to-end tests install the build into temporary prefixes and check
# the README's examples; they need the build directory and the generated files.
if(TARGET velmark_e2e_tests)
  target_compile_definitions(velmark_e2e_tests PRIVATE
    VELMARK_BUILD_DIR="${PROJECT_BINARY_DIR}"
    VELMARK_VERSION="${PROJECT_VERSION}"
    VELMARK_CMAKE="${CMAKE_COMMAND}"
    VELMARK_CPACK="${CMAKE_CPACK_COMMAND}"
    VELMARK_GENERATOR="${CMAKE_GENERATOR}"
    VELMARK_MAKE="${CMAKE_MAKE_PROGRAM}")
  add_dependencies(velmark_e2e_tests velmark_docs)
endif()

# cpack -G DEB
set(CPACK_PACKAGE_NAME velmark)
set(CPACK_PACKAGE_VENDOR "The velmark maintainers")
set(CPACK_PACKAGE_CONTACT ${VELMARK_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "maintenance tool for the build constraints of a curated package set")
set(CPACK_PACKAGE_DESCRIPTION "velmark reads the curation tool's bounds-failure reports and writes the
generated sections of the package set's build-constraints.yaml. It also
prints maintenance reports about the set: outdated versions, disabled
packages, affected maintainers, differences between snapshots, and a
static site of the disabled packages for the maintainers to read.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Depends: on the libraries the binary links, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
# `velmark site` draws its pictures with Graphviz's dot when it is there
# (linking libgvc would pull cairo, pango and X11 into Depends).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "graphviz")
include(CPack)
