# Run by veltrane_split_debug_info after each link (cmake -P): moves FILE's debug information to
# DEBUG_DIR/.build-id/<first two hex digits>/<the rest>.debug, where debuggers and profilers look it up by the
# file's build ID, and leaves FILE its code and symbol table. Needs OBJCOPY and READELF.
execute_process(COMMAND ${READELF} --notes ${FILE} OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${FILE} has no build ID to file its debug information under")
endif()
set(folder ${DEBUG_DIR}/.build-id/${CMAKE_MATCH_1})
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${OBJCOPY} --only-keep-debug ${FILE} ${folder}/${CMAKE_MATCH_2}.debug COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${OBJCOPY} --strip-debug ${FILE} COMMAND_ERROR_IS_FATAL ANY)
