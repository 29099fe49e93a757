# cmake -DTOOL=<veltrane-render-scene> -DAPPLICATION=<Veltrane.app> -DBUNDLES=<bundle,bundle...>
#       -DWORK=<folder> -DSEED=<Contents/Resources/ShaderSeed> -P MakeShaderSeed.cmake
# Draws each bundle's first frame with Mesa's single-file cache in WORK/cache, then copies each database
# Mesa wrote (mesa_shader_cache_sf/<id>/<device>/foz_cache{,_idx}.foz) to SEED/<id>/<device>/seed{,_idx}.foz.
# SEED is absent when this runs: the application folder was signed without it for the drawing. Without a
# working device the application ships no seed: it then compiles at launch, as it did before.
foreach(required TOOL APPLICATION BUNDLES WORK SEED)
  if(NOT ${required})
    message(FATAL_ERROR "MakeShaderSeed.cmake: ${required} is required")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK}/cache ${WORK}/caches)
file(MAKE_DIRECTORY ${WORK}/cache ${WORK}/caches)

# Only these say where Mesa caches: whatever the builder's environment chose is set aside.
foreach(variable MESA_SHADER_CACHE_DISABLE MESA_GLSL_CACHE_DISABLE MESA_GLSL_CACHE_DIR MESA_DISK_CACHE_DATABASE
                 MESA_DISK_CACHE_READ_ONLY_FOZ_DBS MESA_DISK_CACHE_READ_ONLY_FOZ_DBS_DYNAMIC_LIST)
  unset(ENV{${variable}})
endforeach()
set(ENV{MESA_SHADER_CACHE_DIR} ${WORK}/cache)
set(ENV{MESA_DISK_CACHE_SINGLE_FILE} 1)
set(ENV{QT_QPA_PLATFORM} offscreen)
# The drawing starts as a first launch does, and keeps what scenes keep between launches out of the
# builder's home.
set(ENV{XDG_CACHE_HOME} ${WORK}/caches)
# A sanitizer build's leak report at exit would fail the drawing: the driver keeps allocations until then.
set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:detect_leaks=0")

string(REPLACE "," ";" bundles "${BUNDLES}")
foreach(bundle IN LISTS bundles)
  get_filename_component(name ${bundle} NAME_WE)
  execute_process(COMMAND ${TOOL} --bundle ${bundle} --application ${APPLICATION} --output ${WORK}/${name}.png
                  RESULT_VARIABLE failed ERROR_VARIABLE errors)
  if(failed)
    message(WARNING "No shader seed: ${name}'s first frame could not be drawn (${failed}): ${errors}")
    file(TOUCH ${WORK}/stamp)
    return()
  endif()
endforeach()

file(GLOB databases ${WORK}/cache/mesa_shader_cache_sf/*/*/foz_cache.foz)
foreach(database IN LISTS databases)
  get_filename_component(folder ${database} DIRECTORY)
  get_filename_component(device ${folder} NAME)
  get_filename_component(id_folder ${folder} DIRECTORY)
  get_filename_component(id ${id_folder} NAME)
  file(SIZE ${database} size)
  if(size GREATER 16 AND EXISTS ${folder}/foz_cache_idx.foz) # more than the header: something was compiled
    file(MAKE_DIRECTORY ${SEED}/${id}/${device})
    file(COPY_FILE ${database} ${SEED}/${id}/${device}/seed.foz)
    file(COPY_FILE ${folder}/foz_cache_idx.foz ${SEED}/${id}/${device}/seed_idx.foz)
  endif()
endforeach()
file(TOUCH ${WORK}/stamp)
