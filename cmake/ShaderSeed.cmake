# The shader seed: the driver code of the built-in scenes' first frames, compiled once by the build and
# shipped read-only in Veltrane.app/Contents/Resources/ShaderSeed/<driver cache id>/<device>/seed{,_idx}.foz
# (platform/gpu/ShaderCacheSeed.hpp says how the application hands it to Mesa).
#
# veltrane-render-scene draws the first frame of each built-in scene on the build machine's driver with
# Mesa's single-file cache in build/shader-seed/cache; MakeShaderSeed.cmake copies the databases Mesa wrote
# there into the application folder. The seed matches only the driver, LLVM and processor it was made on
# (Mesa names the folder after them): a build for other machines ships a seed that is never opened there,
# and those machines compile as before. The scenes load only into a signed application, so the folder is
# signed once before the drawing; VeltraneAppSignature signs it again, seed included, afterwards.
find_library(VELTRANE_LAVAPIPE_DRIVER vulkan_lvp)

function(veltrane_add_shader_seed)
  cmake_parse_arguments(ARG "" "" "BUNDLES" ${ARGN})
  set(work ${CMAKE_BINARY_DIR}/shader-seed)
  set(bundles)
  set(signatures)
  foreach(bundle IN LISTS ARG_BUNDLES)
    get_target_property(path ${bundle}Bundle VELTRANE_BUNDLE_PATH)
    list(APPEND bundles ${path})
    list(APPEND signatures ${path}/Contents/_CodeSignature/Signature)
  endforeach()
  set(driver)
  if(VELTRANE_LAVAPIPE_DRIVER)
    set(driver ${VELTRANE_LAVAPIPE_DRIVER}) # a new Mesa computes another cache id: seed again
  endif()
  string(REPLACE ";" "," bundle_list "${bundles}")
  add_custom_command(OUTPUT ${work}/stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${VELTRANE_CONTENTS_DIR}/Resources/ShaderSeed
    COMMAND veltrane-codesign sign-app --key ${_veltrane_key} --certificate ${_veltrane_certificate} ${VELTRANE_APP_DIR}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:veltrane-render-scene> -DAPPLICATION=${VELTRANE_APP_DIR}
            -DBUNDLES=${bundle_list} -DWORK=${work} -DSEED=${VELTRANE_CONTENTS_DIR}/Resources/ShaderSeed
            -P ${VELTRANE_CMAKE_DIR}/MakeShaderSeed.cmake
    DEPENDS veltrane-render-scene VeltraneGPU ${VELTRANE_CONTENTS_DIR}/Resources/default.shaderlib ${signatures}
            ${VELTRANE_CMAKE_DIR}/MakeShaderSeed.cmake ${driver}
    COMMENT "Compiling the built-in scenes' first frames into the shader seed" VERBATIM)
  add_custom_target(VeltraneShaderSeed DEPENDS ${work}/stamp)
  # Everything else the application folder holds is in place before it is signed for the drawing.
  add_dependencies(VeltraneShaderSeed Veltrane veltrane-codesign VeltraneSigningCertificates VeltraneGPU
                   VeltraneShaders veltrane-finder-peer veltrane-render-scene)
  foreach(bundle IN LISTS ARG_BUNDLES)
    add_dependencies(VeltraneShaderSeed ${bundle}Bundle)
  endforeach()
  add_dependencies(VeltraneAppSignature VeltraneShaderSeed)
endfunction()
