# Run by veltrane_split_debug_info after each link (cmake -P): moves FILE's debug information to
# DEBUG_DIR/.build-id/<first two hex digits>/<the rest>.debug, where debuggers and profilers look it up by the
# file's build ID, and leaves FILE its code and symbol table; the debug information of FILE's previous link is
# removed. Needs OBJCOPY and READELF.
execute_process(COMMAND ${READELF} --notes ${FILE} OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${FILE} has no build ID to file its debug information under")
endif()
set(folder ${DEBUG_DIR}/.build-id/${CMAKE_MATCH_1})
file(MAKE_DIRECTORY ${folder})
set(debug ${folder}/${CMAKE_MATCH_2}.debug)
execute_process(COMMAND ${OBJCOPY} --only-keep-debug ${FILE} ${debug} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${OBJCOPY} --strip-debug ${FILE} COMMAND_ERROR_IS_FATAL ANY)
# The file's previous debug information goes: one file a target, not one a link.
string(MAKE_C_IDENTIFIER "${FILE}" key)
set(record ${DEBUG_DIR}/last/${key})
if(EXISTS ${record})
  file(READ ${record} previous)
  if(NOT previous STREQUAL debug)
    file(REMOVE ${previous})
  endif()
endif()
file(WRITE ${record} ${debug})
