# Shader libraries: GLSL sources compiled to SPIR-V with glslc and packed into one library file per owner
# (the application, each scene bundle), read at run time by gpu::Device::makeLibrary.
#
# veltrane_shader_library(<target> OUTPUT <file> SOURCES <name>.vert|<name>.frag ...)
# Each source becomes the function named after its file (actorVertex.vert → "actorVertex"); the extension
# gives its stage. Sources may #include files relative to the repository root ("SceneSDK/SceneMetal.glsl").
# <target> is a build target that produces <file>.
find_program(VELTRANE_GLSLC glslc REQUIRED)

function(veltrane_shader_library target)
  cmake_parse_arguments(ARG "" "OUTPUT" "SOURCES" ${ARGN})
  if(NOT ARG_OUTPUT OR NOT ARG_SOURCES)
    message(FATAL_ERROR "veltrane_shader_library(${target}) needs OUTPUT and SOURCES")
  endif()
  set(spirv_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.spirv)
  get_filename_component(output_dir ${ARG_OUTPUT} DIRECTORY)
  set(entries)
  set(spirv_files)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path ${source} ABSOLUTE)
    get_filename_component(name ${source} NAME_WE)
    get_filename_component(extension ${source} LAST_EXT)
    if(extension STREQUAL ".vert")
      set(stage vertex)
    elseif(extension STREQUAL ".frag")
      set(stage fragment)
    else()
      message(FATAL_ERROR "veltrane_shader_library: ${source} is neither .vert nor .frag")
    endif()
    set(spirv ${spirv_dir}/${name}.spv)
    add_custom_command(OUTPUT ${spirv}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${spirv_dir}
      COMMAND ${VELTRANE_GLSLC} --target-env=vulkan1.3 -Werror -I ${CMAKE_SOURCE_DIR}
              -MD -MF ${spirv}.d -o ${spirv} ${path}
      DEPENDS ${path}
      DEPFILE ${spirv}.d
      COMMENT "Compiling shader ${name}"
      VERBATIM)
    list(APPEND entries ${name}:${stage}:${spirv})
    list(APPEND spirv_files ${spirv})
  endforeach()
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND veltrane-shaderlib ${ARG_OUTPUT} ${entries}
    DEPENDS veltrane-shaderlib ${spirv_files}
    COMMENT "Packing shader library ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
endfunction()

# veltrane_add_validation_run(<test program>): one more ctest entry that runs the whole program with the
# Khronos validation layer enabled (gpu::Device reads VELTRANE_GPU_VALIDATION); the tests fail on any
# validation message. Like every test it caches into the tests' own folder (VELTRANE_TEST_CACHE).
function(veltrane_add_validation_run program)
  add_test(NAME ${program}.validation COMMAND ${program})
  set_tests_properties(${program}.validation PROPERTIES
    ENVIRONMENT "VELTRANE_GPU_VALIDATION=1;XDG_CACHE_HOME=${VELTRANE_TEST_CACHE}" LABELS gpu TIMEOUT 600)
endfunction()
