# The scene store this build talks to.
#   VELTRANE_STORE_URL   the store's base address, written to Resources/SceneStore.plist before the
#                        application is signed; empty: no file, the application runs without a store.
#                        Only an https address with a host, an optional port, no user, query or fragment,
#                        and an empty path or "/" is accepted, as the application itself requires.
#   VELTRANE_DEV_STORE   development builds: lays out a store in <build>/dev-store offering the Beach and
#                        the Forest built once more under other ids ("lagoon", "grove"), points SceneStore.plist at https://127.0.0.1:<VELTRANE_DEV_STORE_PORT>/ and
#                        seals the store's certificate authority in Resources/DevStoreCA.pem, which only
#                        such a build trusts for store requests. `scripts/run --dev-store` serves it.
set(VELTRANE_STORE_URL "" CACHE STRING "Scene store base address (https); empty: no store")
option(VELTRANE_DEV_STORE "Lay out and use a development scene store (development builds only)" OFF)
set(VELTRANE_DEV_STORE_PORT 8443 CACHE STRING "Port of the development scene store on 127.0.0.1")

function(veltrane_configure_store)
  set(plist ${VELTRANE_CONTENTS_DIR}/Resources/SceneStore.plist)
  set(url "${VELTRANE_STORE_URL}")
  if(VELTRANE_DEV_STORE)
    if(url)
      message(FATAL_ERROR "VELTRANE_DEV_STORE and VELTRANE_STORE_URL exclude each other")
    endif()
    set(url "https://127.0.0.1:${VELTRANE_DEV_STORE_PORT}/")
  else()
    file(REMOVE ${VELTRANE_CONTENTS_DIR}/Resources/DevStoreCA.pem)
  endif()
  if(NOT url)
    file(REMOVE ${plist})
    return()
  endif()
  if(NOT url MATCHES "^https://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?/?$")
    message(FATAL_ERROR "VELTRANE_STORE_URL must be https://<host>[:<port>][/] with no user, path, query or "
                        "fragment: ${url}")
  endif()
  file(WRITE ${plist} "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n  <key>downloadURL</key>\n  <string>${url}</string>\n</dict>\n</plist>\n")
endfunction()

# Development builds: the scene of the calling folder built once more as another scene (id and title
# changed in its manifest), signed, laid out in <build>/dev-store-scenes for the development store to
# offer; never in the application folder. Other arguments go to add_scene_bundle.
#   veltrane_add_dev_store_scene(<target> ID <id> TITLE <title> MANIFEST <Scene.json> ...)
function(veltrane_add_dev_store_scene target)
  if(NOT VELTRANE_DEV_STORE)
    return()
  endif()
  cmake_parse_arguments(ARG "" "ID;TITLE;MANIFEST" "" ${ARGN})
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_MANIFEST} manifest)
  string(JSON manifest SET "${manifest}" id "\"${ARG_ID}\"")
  string(JSON manifest SET "${manifest}" title "\"${ARG_TITLE}\"")
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/dev-store/${ARG_ID}.json)
  file(CONFIGURE OUTPUT ${generated} CONTENT "${manifest}" @ONLY)
  add_scene_bundle(${target} ID ${ARG_ID} MANIFEST ${generated}
                   OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/dev-store-scenes ${ARG_UNPARSED_ARGUMENTS})
  set_property(GLOBAL APPEND PROPERTY VELTRANE_DEV_STORE_SCENES
               "--scene;${ARG_ID};${ARG_TITLE};${CMAKE_BINARY_DIR}/dev-store-scenes/${ARG_ID}.ombrelscene")
  set_property(GLOBAL APPEND PROPERTY VELTRANE_DEV_STORE_TARGETS ${target}Bundle)
endfunction()

# After every scene: the development store's layout, done before the application is signed.
function(veltrane_add_dev_store)
  if(NOT VELTRANE_DEV_STORE)
    return()
  endif()
  get_property(scenes GLOBAL PROPERTY VELTRANE_DEV_STORE_SCENES)
  get_property(bundles GLOBAL PROPERTY VELTRANE_DEV_STORE_TARGETS)
  set(store ${CMAKE_BINARY_DIR}/dev-store)
  add_custom_target(VeltraneDevStoreLayout
    COMMAND veltrane-dev-store layout ${store} --bundle dev "Development scenes" ${scenes}
    COMMAND ${CMAKE_COMMAND} -E copy ${store}/tls/ca.pem ${VELTRANE_CONTENTS_DIR}/Resources/DevStoreCA.pem
    COMMENT "Laying out the development scene store" VERBATIM)
  add_dependencies(VeltraneDevStoreLayout veltrane-dev-store ${bundles})
  add_dependencies(VeltraneAppSignature VeltraneDevStoreLayout)
endfunction()
