# Where the build lays out the relocatable application folder.
set(VELTRANE_APP_DIR ${CMAKE_BINARY_DIR}/Veltrane.app)
set(VELTRANE_CONTENTS_DIR ${VELTRANE_APP_DIR}/Contents)
set(VELTRANE_BUNDLE_IDENTIFIER "app.veltrane.Veltrane")
set(VELTRANE_SCENE_IDENTIFIER_PREFIX "app.veltrane.scene.")

# Services a release build names in Info.plist; empty (the default) leaves the entry out, and the
# application then runs without update checks or crash reports.
set(VELTRANE_UPDATE_FEED_URL "" CACHE STRING "https address of the update feed (VeltraneUpdateFeedURL)")
set(VELTRANE_UPDATE_PUBLIC_KEY "" CACHE STRING "base64 raw Ed25519 key that signs update archives (VeltraneUpdatePublicKey)")
set(VELTRANE_CRASH_DSN "" CACHE STRING "crash-report address https://<key>@<host>/<project> (VeltraneCrashDSN)")
set(VELTRANE_INFO_PLIST_SERVICES "")
foreach(entry "VeltraneUpdateFeedURL=VELTRANE_UPDATE_FEED_URL" "VeltraneUpdatePublicKey=VELTRANE_UPDATE_PUBLIC_KEY"
              "VeltraneCrashDSN=VELTRANE_CRASH_DSN")
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 key)
  list(GET pair 1 variable)
  if(NOT "${${variable}}" STREQUAL "")
    string(REPLACE "&" "&amp;" value "${${variable}}")
    string(REPLACE "<" "&lt;" value "${value}")
    string(APPEND VELTRANE_INFO_PLIST_SERVICES "  <key>${key}</key>\n  <string>${value}</string>\n")
  endif()
endforeach()

# What the program checks at every launch is every byte of its folder, so the compiled code in it carries no
# debug information: veltrane_split_debug_info(<target>) moves the target's into build/debug after each link
# (gdb: -iex "set debug-file-directory build/debug"). Off where a sanitizer's reports need the line tables in
# place (-DVELTRANE_SPLIT_DEBUG_INFO=OFF, as scripts/check builds).
option(VELTRANE_SPLIT_DEBUG_INFO "Move the debug information of the application folder's code out of it" ON)
function(veltrane_split_debug_info target)
  if(NOT VELTRANE_SPLIT_DEBUG_INFO)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJCOPY=${CMAKE_OBJCOPY} -DREADELF=${CMAKE_READELF} -DFILE=$<TARGET_FILE:${target}>
            -DDEBUG_DIR=${CMAKE_BINARY_DIR}/debug -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/SplitDebugInfo.cmake
    VERBATIM)
endfunction()
