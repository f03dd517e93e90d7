# Files built into the program as resources (platform/Resources.h), the way a Windows program
# carries RCDATA:
#
#   tvx_embed_resources(TARGET target NAMESPACE tvx::firmware FUNCTION RegisterCarriedResources
#                       RESOURCES FIRMWARE=path MAINFORM=path)
#
# At build time a source is generated into the build tree that holds each file's bytes and a
# function NAMESPACE::FUNCTION() registering them under their names; it is added to TARGET,
# which must link tvx_platform. The source is made anew whenever one of the files changes.
function(tvx_embed_resources)
  cmake_parse_arguments(ARG "" "TARGET;NAMESPACE;FUNCTION" "RESOURCES" ${ARGN})
  foreach(required TARGET NAMESPACE FUNCTION RESOURCES)
    if(NOT ARG_${required})
      message(FATAL_ERROR "tvx_embed_resources: ${required} is missing")
    endif()
  endforeach()

  if(NOT TARGET tvx_embed_resources_tool)
    add_executable(tvx_embed_resources_tool ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedResources.cpp)
    target_link_libraries(tvx_embed_resources_tool PRIVATE tvx_warnings)
    set_target_properties(tvx_embed_resources_tool PROPERTIES OUTPUT_NAME tvx_embed_resources)
  endif()

  set(args)
  set(files)
  foreach(resource IN LISTS ARG_RESOURCES)
    if(NOT resource MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.+)$")
      message(FATAL_ERROR "tvx_embed_resources: NAME=path expected, not '${resource}'")
    endif()
    set(file "${CMAKE_MATCH_2}")
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} NORMALIZE)
    list(APPEND args "${CMAKE_MATCH_1}=${file}")
    list(APPEND files "${file}")
  endforeach()

  set(output ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_${ARG_FUNCTION}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND tvx_embed_resources_tool ${output} ${ARG_NAMESPACE} ${ARG_FUNCTION} ${args}
    DEPENDS tvx_embed_resources_tool ${files}
    COMMENT "Embedding resources of ${ARG_TARGET}"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${output})
endfunction()
