# Fails when a source file includes a header from a layer above its own: layers only point down.
#   cmake -DROOT=<source folder> -P CheckLayers.cmake
# base ← platform ← SceneSDK ← the scenes (Beach, Forest) and Veltrane/. Inside Veltrane/, the folders the
# application object stands on ← app (the application object) ← views ← shell (the program's top).
# A folder of Veltrane/ missing from these lists fails the check until it is given its place.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -P CheckLayers.cmake")
endif()

set(below_app Veltrane/model Veltrane/store Veltrane/host Veltrane/desktop Veltrane/catalog Veltrane/export)
set(layer_base base)
set(layer_platform base platform)
set(layer_SceneSDK base platform SceneSDK)
set(layer_Beach base platform SceneSDK Beach)
set(layer_Forest base platform SceneSDK Forest)
set(layer_Veltrane_below base platform SceneSDK ${below_app})
set(layer_Veltrane/app ${layer_Veltrane_below} Veltrane/app)
set(layer_Veltrane/views ${layer_Veltrane/app} Veltrane/views)
set(layer_Veltrane/shell ${layer_Veltrane/views} Veltrane/shell)
foreach(folder IN LISTS below_app)
  set(layer_${folder} ${layer_Veltrane_below})
endforeach()

# The folder an include path or a source path belongs to: the top folder, or Veltrane/<part>.
function(owning_folder path out)
  string(REGEX MATCH "^(Veltrane/[^/]+|[^/]+)/" match "${path}")
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

set(faults "")
foreach(top base platform SceneSDK Beach Forest Veltrane)
  file(GLOB_RECURSE sources RELATIVE ${ROOT} LIST_DIRECTORIES false
       ${ROOT}/${top}/*.h ${ROOT}/${top}/*.hpp ${ROOT}/${top}/*.c ${ROOT}/${top}/*.cpp ${ROOT}/${top}/*.mm
       ${ROOT}/${top}/*.glsl ${ROOT}/${top}/*.vert ${ROOT}/${top}/*.frag ${ROOT}/${top}/*.comp)
  foreach(source IN LISTS sources)
    owning_folder("${source}" from)
    if(NOT DEFINED layer_${from})
      string(APPEND faults "${source}: the folder ${from} has no layer (give it one in CheckLayers.cmake)\n")
      continue()
    endif()
    get_filename_component(source_dir "${ROOT}/${source}" DIRECTORY)
    file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "[\"<]([^\">]+)[\">]" unused "${line}")
      set(included "${CMAKE_MATCH_1}")
      # A path next to the including file is read from there, any other from the source folder.
      if(EXISTS "${source_dir}/${included}")
        file(REAL_PATH "${source_dir}/${included}" target)
      else()
        set(target "${ROOT}/${included}")
      endif()
      cmake_path(IS_PREFIX ROOT "${target}" NORMALIZE inside)
      if(NOT inside)
        continue()
      endif()
      file(RELATIVE_PATH target "${ROOT}" "${target}")
      owning_folder("${target}" to)
      # Headers outside the project's folders (the system's, generated ones) are no layer's.
      if(to STREQUAL "" OR NOT EXISTS "${ROOT}/${to}")
        continue()
      endif()
      if(NOT to IN_LIST layer_${from})
        string(APPEND faults "${source} includes ${target}: ${to} is not below ${from}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(NOTICE "${faults}")
  message(FATAL_ERROR "Includes that point up a layer (above).")
endif()
message(STATUS "Layers point down.")
