# vantorel_library(<name> [ROOT folder] [DIRS folders...] [HEADERS files...] [INTERNAL folders...]
#                  [SOURCES files...] [PUBLIC targets...] [PRIVATE targets...])
#
# A library of our own. Its headers are included as "<folder>/<file>.h", and the only directory
# that offers them is the library's own include root under the build tree, which holds links to
# exactly its DIRS and HEADERS. A target therefore reaches a header only through a library it
# links, and an include that points against the layering fails to compile.
#
# INTERNAL folders are offered in a second root to the library's own sources only, and to the
# target <name>_internal, which the tests of the library's insides link; it also carries the
# library's PRIVATE targets, whose headers those insides include.
#
# The folders are those of src/, or of ROOT (a folder of the source tree, such as tools).
function(vantorel_library name)
  cmake_parse_arguments(ARG "" "ROOT" "DIRS;HEADERS;INTERNAL;SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT ARG_ROOT)
    set(ARG_ROOT src)
  endif()
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  # Made afresh: a root from an earlier configure may hold a link to a whole folder, and a link
  # made inside it would land in (and replace) the source file itself.
  file(REMOVE_RECURSE ${root} ${root}_internal)
  foreach(path IN LISTS ARG_DIRS ARG_HEADERS)
    cmake_path(GET path PARENT_PATH parent)
    file(MAKE_DIRECTORY ${root}/${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${ARG_ROOT}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${name} ${scope} ${root})
  if(ARG_PUBLIC)
    target_link_libraries(${name} ${scope} ${ARG_PUBLIC})
  endif()
  if(ARG_PRIVATE)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE})
  endif()
  if(ARG_INTERNAL)
    set(inner ${PROJECT_BINARY_DIR}/include/${name}_internal)
    foreach(path IN LISTS ARG_INTERNAL)
      cmake_path(GET path PARENT_PATH parent)
      file(MAKE_DIRECTORY ${inner}/${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${ARG_ROOT}/${path} ${inner}/${path} SYMBOLIC)
    endforeach()
    target_include_directories(${name} PRIVATE ${inner})
    add_library(${name}_internal INTERFACE)
    target_include_directories(${name}_internal INTERFACE ${inner})
    target_link_libraries(${name}_internal INTERFACE ${name} ${ARG_PRIVATE})
  endif()
endfunction()
