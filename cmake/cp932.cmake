# Every text the program shows or writes is Shift-JIS, while the sources keep
# their Japanese literals readable as UTF-8. Instead of relying on one
# compiler's execution character set, each source and header is copied into
# the build tree by cp932_literals, which writes the bytes of every ordinary
# narrow literal as CP932 \x escapes (u8"" literals stay UTF-8, for tests).
# The targets compile the copies, with the converted tree first on the include
# path, so any compiler gives the same bytes.
#
# Include before any sanitizer or fuzzer flag: the converter is a plain host
# program.

set(RIKKAN_CP932_DIR ${PROJECT_BINARY_DIR}/cp932)
add_executable(cp932_literals ${PROJECT_SOURCE_DIR}/tools-build/cp932_literals.cpp)

# The character tables of the code page, made from iconv here, so that the
# program shows text without iconv (text/charset.cpp includes them).
set(RIKKAN_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
# It shares the UTF-8 forms of the text library (a source without literals
# to convert, so compiled as it is).
add_executable(cp932_tables ${PROJECT_SOURCE_DIR}/tools-build/cp932_tables.cpp
  ${PROJECT_SOURCE_DIR}/src/text/utf8.cpp)
target_include_directories(cp932_tables PRIVATE ${PROJECT_SOURCE_DIR}/src)
add_custom_command(OUTPUT ${RIKKAN_GENERATED_DIR}/cp932_tables.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${RIKKAN_GENERATED_DIR}
  COMMAND cp932_tables ${RIKKAN_GENERATED_DIR}/cp932_tables.inc
  DEPENDS cp932_tables
  VERBATIM)

# Sets out_var to the converted copies of the given sources (absolute paths).
# Call it in the directory whose target compiles them.
function(rikkan_cp932_sources out_var)
  set(result)
  foreach(source ${ARGN})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
    set(copy ${RIKKAN_CP932_DIR}/${rel})
    add_custom_command(OUTPUT ${copy}
      COMMAND cp932_literals ${source} ${copy}
      DEPENDS cp932_literals ${source}
      VERBATIM)
    list(APPEND result ${copy})
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# The headers, converted by one target that every compiling target waits for.
file(GLOB_RECURSE rikkan_headers CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/tests/*.h
  ${PROJECT_SOURCE_DIR}/fuzz/*.h ${PROJECT_SOURCE_DIR}/bench/*.h)
rikkan_cp932_sources(rikkan_converted_headers ${rikkan_headers})
add_custom_target(rikkan_cp932_headers DEPENDS ${rikkan_converted_headers})

# compile_commands.json names the converted copies, which editors and clangd
# would then open; every build rewrites it to name the sources instead (they
# differ from the copies only in the bytes of literals).
# On unless set (CMake itself leaves an empty entry in the cache).
if("$CACHE{CMAKE_EXPORT_COMPILE_COMMANDS}" STREQUAL "")
  set(CMAKE_EXPORT_COMPILE_COMMANDS ON CACHE BOOL "Write compile_commands.json" FORCE)
endif()
if(CMAKE_EXPORT_COMPILE_COMMANDS)
  add_custom_target(rikkan_compile_commands ALL
    COMMAND ${CMAKE_COMMAND} -DFILE=${PROJECT_BINARY_DIR}/compile_commands.json
      -DFROM=${RIKKAN_CP932_DIR}/ -DTO=${PROJECT_SOURCE_DIR}/
      -P ${PROJECT_SOURCE_DIR}/cmake/source_compile_commands.cmake
    VERBATIM)
endif()
