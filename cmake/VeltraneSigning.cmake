# Code signing of the build: keys, the anchor compiled into the application, signing the application
# folder and laying out and signing scene bundles.
#
# Configure makes a throwaway anchor key and team key in ${VELTRANE_SIGNING_DIR} (never in the source
# tree; never committed). The build issues two certificates for that team key, one per tier
# (development.cert, developer-id.cert), so both tiers can be tested; it signs with the tier chosen by
# VELTRANE_SIGNING_TIER. A release build passes its own anchor, key and certificate instead.

set(VELTRANE_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VELTRANE_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing)
set(VELTRANE_SIGNING_TEAM "VLTDEVTEAM" CACHE STRING "Team identifier of the build's throwaway team certificate")
set(VELTRANE_SIGNING_TIER "development" CACHE STRING "Tier the build signs with: development or developer-id")
set_property(CACHE VELTRANE_SIGNING_TIER PROPERTY STRINGS development developer-id)
set(VELTRANE_ANCHOR_PUBLIC_KEY "" CACHE STRING
    "Ed25519 anchor public key (64 hex digits) compiled into the application; empty: the build's throwaway anchor")
set(VELTRANE_SIGNING_KEY "" CACHE FILEPATH "Team private key to sign with; empty: the build's throwaway team key")
set(VELTRANE_SIGNING_CERTIFICATE "" CACHE FILEPATH "Team certificate to sign with; empty: the build's own")

# Makes an Ed25519 private key at <file> (mode 0600) unless it exists, and returns its public key in hex.
function(_veltrane_ed25519_key file out_public)
  find_program(VELTRANE_OPENSSL openssl REQUIRED)
  if(NOT EXISTS ${file})
    execute_process(COMMAND sh -c "umask 077 && exec \"$0\" genpkey -algorithm ED25519 -out \"$1\""
                            ${VELTRANE_OPENSSL} ${file}
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "Cannot generate the signing key ${file}")
    endif()
  endif()
  execute_process(COMMAND ${VELTRANE_OPENSSL} pkey -in ${file} -pubout -outform DER -out ${file}.pub.der
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Cannot read the public key of ${file}")
  endif()
  # An Ed25519 SubjectPublicKeyInfo is 44 bytes; the key is its last 32.
  file(READ ${file}.pub.der der HEX)
  file(REMOVE ${file}.pub.der)
  string(LENGTH "${der}" length)
  if(NOT length EQUAL 88)
    message(FATAL_ERROR "Unexpected public key form in ${file}")
  endif()
  string(SUBSTRING "${der}" 24 64 public)
  set(${out_public} ${public} PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${VELTRANE_SIGNING_DIR})
_veltrane_ed25519_key(${VELTRANE_SIGNING_DIR}/anchor.key VELTRANE_BUILD_ANCHOR_PUBLIC_KEY)
_veltrane_ed25519_key(${VELTRANE_SIGNING_DIR}/team.key _veltrane_team_public_key)
file(WRITE ${VELTRANE_SIGNING_DIR}/anchor.pub "${VELTRANE_BUILD_ANCHOR_PUBLIC_KEY}\n")
if(NOT VELTRANE_ANCHOR_PUBLIC_KEY)
  set(VELTRANE_ANCHOR_PUBLIC_KEY ${VELTRANE_BUILD_ANCHOR_PUBLIC_KEY})
endif()
set(VELTRANE_DEVELOPMENT_CERTIFICATE ${VELTRANE_SIGNING_DIR}/development.cert)
set(VELTRANE_DEVELOPER_ID_CERTIFICATE ${VELTRANE_SIGNING_DIR}/developer-id.cert)
if(VELTRANE_SIGNING_KEY)
  set(_veltrane_key ${VELTRANE_SIGNING_KEY})
else()
  set(_veltrane_key ${VELTRANE_SIGNING_DIR}/team.key)
endif()
if(VELTRANE_SIGNING_CERTIFICATE)
  set(_veltrane_certificate ${VELTRANE_SIGNING_CERTIFICATE})
else()
  set(_veltrane_certificate ${VELTRANE_SIGNING_DIR}/${VELTRANE_SIGNING_TIER}.cert)
endif()

# Issues the build's two team certificates (build time: the tool is built first).
function(veltrane_add_signing_certificates)
  foreach(tier development developer-id)
    add_custom_command(OUTPUT ${VELTRANE_SIGNING_DIR}/${tier}.cert
      COMMAND veltrane-codesign keygen team --anchor-key ${VELTRANE_SIGNING_DIR}/anchor.key
              --team ${VELTRANE_SIGNING_TEAM} --tier ${tier} --key ${VELTRANE_SIGNING_DIR}/team.key
              --certificate ${VELTRANE_SIGNING_DIR}/${tier}.cert
      DEPENDS veltrane-codesign ${VELTRANE_SIGNING_DIR}/anchor.key ${VELTRANE_SIGNING_DIR}/team.key
      COMMENT "Issuing the build's ${tier} team certificate" VERBATIM)
  endforeach()
  add_custom_target(VeltraneSigningCertificates
    DEPENDS ${VELTRANE_DEVELOPMENT_CERTIFICATE} ${VELTRANE_DEVELOPER_ID_CERTIFICATE})
endfunction()

# Signs the application folder after every build. Targets that put files into the application folder
# must run first: add_dependencies(VeltraneAppSignature <target>).
function(veltrane_sign_application)
  add_custom_target(VeltraneAppSignature ALL
    COMMAND veltrane-codesign sign-app --key ${_veltrane_key} --certificate ${_veltrane_certificate}
            ${VELTRANE_APP_DIR}
    DEPENDS ${_veltrane_certificate}
    COMMENT "Signing Veltrane.app" VERBATIM)
  add_dependencies(VeltraneAppSignature Veltrane veltrane-codesign VeltraneSigningCertificates)
  # Targets known to write into the application folder.
  foreach(content VeltraneGPU VeltraneShaders veltrane-finder-peer)
    if(TARGET ${content})
      add_dependencies(VeltraneAppSignature ${content})
    endif()
  endforeach()
endfunction()

# add_scene_bundle(<target> ID <scene id> SOURCES <files...> MANIFEST <Scene.json> THUMBNAIL <png>
#                  PRINCIPAL_CLASS <symbol> [SHADER_LIBRARY <file>] [RESOURCES <files...>]
#                  [LIBS <targets...>] [OUTPUT_DIRECTORY <folder>])
# Lays out <folder>/<id>.ombrelscene (default folder: the application's Contents/PlugIns):
#   Contents/Info.plist          CFBundleIdentifier = ${VELTRANE_SCENE_IDENTIFIER_PREFIX}<id>,
#                                CFBundleExecutable = <id>.so, NSPrincipalClass = <symbol>
#   Contents/MacOS/<id>.so       the module built from SOURCES (hidden visibility)
#   Contents/Resources/          Scene.json, Thumbnail.png, the shader library and RESOURCES by file name
# then signs it. The module is target <target>; the laid-out, signed bundle is target <target>Bundle.
function(add_scene_bundle target)
  cmake_parse_arguments(ARG "" "ID;MANIFEST;THUMBNAIL;SHADER_LIBRARY;PRINCIPAL_CLASS;OUTPUT_DIRECTORY"
                        "SOURCES;RESOURCES;LIBS" ${ARGN})
  foreach(required ID SOURCES MANIFEST THUMBNAIL PRINCIPAL_CLASS)
    if(NOT ARG_${required})
      message(FATAL_ERROR "add_scene_bundle(${target}): ${required} is required")
    endif()
  endforeach()
  if(NOT ARG_ID MATCHES "^[a-zA-Z][a-zA-Z0-9.-]*$")
    message(FATAL_ERROR "add_scene_bundle(${target}): ${ARG_ID} is not a scene id")
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${VELTRANE_CONTENTS_DIR}/PlugIns)
  endif()
  set(bundle ${ARG_OUTPUT_DIRECTORY}/${ARG_ID}.ombrelscene)
  set(resources ${bundle}/Contents/Resources)

  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${ARG_ID} SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${bundle}/Contents/MacOS
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  veltrane_split_debug_info(${target})

  set(SCENE_IDENTIFIER "${VELTRANE_SCENE_IDENTIFIER_PREFIX}${ARG_ID}")
  set(SCENE_EXECUTABLE "${ARG_ID}.so")
  set(SCENE_PRINCIPAL_CLASS "${ARG_PRINCIPAL_CLASS}")
  configure_file(${VELTRANE_CMAKE_DIR}/SceneInfo.plist.in ${bundle}/Contents/Info.plist @ONLY)

  set(copies)
  set(sources ${ARG_MANIFEST} ${ARG_THUMBNAIL} ${ARG_SHADER_LIBRARY} ${ARG_RESOURCES})
  foreach(source IN LISTS sources)
    if(source STREQUAL ARG_MANIFEST)
      set(name Scene.json)
    elseif(source STREQUAL ARG_THUMBNAIL)
      set(name Thumbnail.png)
    else()
      get_filename_component(name ${source} NAME)
    endif()
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    add_custom_command(OUTPUT ${resources}/${name}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${resources}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${resources}/${name}
      DEPENDS ${source} VERBATIM)
    list(APPEND copies ${resources}/${name})
  endforeach()

  add_custom_command(OUTPUT ${bundle}/Contents/_CodeSignature/Signature
    COMMAND veltrane-codesign sign-scene --key ${_veltrane_key} --certificate ${_veltrane_certificate} ${bundle}
    DEPENDS ${target} veltrane-codesign ${_veltrane_certificate} ${copies} ${bundle}/Contents/Info.plist
    COMMENT "Signing ${ARG_ID}.ombrelscene" VERBATIM)
  add_custom_target(${target}Bundle ALL DEPENDS ${bundle}/Contents/_CodeSignature/Signature)
  add_dependencies(${target}Bundle VeltraneSigningCertificates)
  set_target_properties(${target}Bundle PROPERTIES VELTRANE_BUNDLE_PATH ${bundle})
endfunction()
