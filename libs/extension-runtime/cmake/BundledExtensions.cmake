# Packing the built-in extensions at build time.
#
# The packer writes, for each built-in id, ID.toml, ID.wasm and ID.cvnx into one folder of the
# build tree; the library embeds those files as they are (src/registry/bundled_artifacts.cpp).
# The archive has one fixed form (stored entries, fixed dates, modes and order), so the same
# manifest and component always give the same package bytes and hash.
#
# corvane_bundled_extension_component(<id> <file> [DEPENDS <target>...]) names the component of
# one built-in; a later call for the same id wins. The components and manifests that the
# built-in guests' build publishes (the global properties CORVANE_BUILTIN_EXTENSION_IDS,
# CORVANE_BUILTIN_COMPONENTS and CORVANE_BUILTIN_MANIFESTS, target corvane_builtin_components)
# win over both. The packing rule is made once the whole tree
# has been configured, so a directory configured after this one can still name its outputs.

set(CORVANE_BUNDLED_IDS agent.claude-code agent.codex agent.opencode agent.openclaw source.github)
set_property(GLOBAL PROPERTY CORVANE_BUNDLED_IDS ${CORVANE_BUNDLED_IDS})
set_property(GLOBAL PROPERTY CORVANE_BUNDLED_OUT_DIR ${PROJECT_BINARY_DIR}/bundled-extensions)
set_property(GLOBAL PROPERTY CORVANE_BUNDLED_MODULE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/bundled-extensions)

set(corvane_bundled_manifest_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/registry/bundled)
set_property(GLOBAL PROPERTY CORVANE_BUNDLED_MANIFEST_agent.claude-code
             ${corvane_bundled_manifest_dir}/claude-code.toml)
set_property(GLOBAL PROPERTY CORVANE_BUNDLED_MANIFEST_agent.codex
             ${corvane_bundled_manifest_dir}/codex.toml)
set_property(GLOBAL PROPERTY CORVANE_BUNDLED_MANIFEST_agent.opencode
             ${corvane_bundled_manifest_dir}/opencode.toml)
set_property(GLOBAL PROPERTY CORVANE_BUNDLED_MANIFEST_agent.openclaw
             ${corvane_bundled_manifest_dir}/openclaw.toml)
set_property(GLOBAL PROPERTY CORVANE_BUNDLED_MANIFEST_source.github
             ${corvane_bundled_manifest_dir}/github.toml)

add_executable(corvane_bundle_packager
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/bundle_packager.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/packages/package_writer.cpp)
target_include_directories(corvane_bundle_packager PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)

set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/registry/bundled_artifacts.cpp
  PROPERTIES COMPILE_DEFINITIONS "CORVANE_BUNDLED_DIR=\"${PROJECT_BINARY_DIR}/bundled-extensions\"")

function(corvane_bundled_extension_component id file)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set_property(GLOBAL PROPERTY CORVANE_BUNDLED_COMPONENT_${id} ${file})
  set_property(GLOBAL PROPERTY CORVANE_BUNDLED_DEPENDS_${id} "${ARG_DEPENDS}")
endfunction()

function(corvane_pack_bundled_extensions)
  get_property(ids GLOBAL PROPERTY CORVANE_BUNDLED_IDS)
  get_property(out GLOBAL PROPERTY CORVANE_BUNDLED_OUT_DIR)
  get_property(module_dir GLOBAL PROPERTY CORVANE_BUNDLED_MODULE_DIR)
  set(arguments "")
  set(inputs "")
  set(outputs "")
  set(targets "")
  # The built-in guests' build publishes its components and manifests in table order; once it
  # is configured they replace the stand-ins.
  get_property(guest_ids GLOBAL PROPERTY CORVANE_BUILTIN_EXTENSION_IDS)
  get_property(guest_components GLOBAL PROPERTY CORVANE_BUILTIN_COMPONENTS)
  get_property(guest_manifests GLOBAL PROPERTY CORVANE_BUILTIN_MANIFESTS)
  list(LENGTH guest_ids guest_count)
  if(guest_count GREATER 0)
    math(EXPR last "${guest_count} - 1")
    foreach(index RANGE ${last})
      list(GET guest_ids ${index} id)
      list(LENGTH guest_manifests manifest_count)
      if(index LESS manifest_count)
        list(GET guest_manifests ${index} manifest)
        set_property(GLOBAL PROPERTY CORVANE_BUNDLED_MANIFEST_${id} ${manifest})
      endif()
      list(LENGTH guest_components component_count)
      if(index LESS component_count AND TARGET corvane_builtin_components)
        list(GET guest_components ${index} component)
        corvane_bundled_extension_component(${id} ${component} DEPENDS corvane_builtin_components)
      endif()
    endforeach()
  endif()
  foreach(id IN LISTS ids)
    get_property(manifest GLOBAL PROPERTY CORVANE_BUNDLED_MANIFEST_${id})
    get_property(component GLOBAL PROPERTY CORVANE_BUNDLED_COMPONENT_${id})
    get_property(depends GLOBAL PROPERTY CORVANE_BUNDLED_DEPENDS_${id})
    set(available TRUE)
    foreach(target IN LISTS depends)
      if(NOT TARGET ${target})
        set(available FALSE)
      endif()
    endforeach()
    if(NOT depends AND NOT EXISTS "${component}")
      set(available FALSE)
    endif()
    if(available)
      list(APPEND arguments ${id} ${manifest} ${component})
      list(APPEND inputs ${component})
      list(APPEND targets ${depends})
    else()
      message(WARNING "The component of the built-in extension ${id} cannot be built here; "
                      "it is shipped without one")
      list(APPEND arguments ${id} ${manifest} -)
    endif()
    list(APPEND inputs ${manifest})
    list(APPEND outputs ${out}/${id}.toml ${out}/${id}.wasm ${out}/${id}.cvnx)
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    COMMAND corvane_bundle_packager ${out} ${arguments}
    DEPENDS corvane_bundle_packager ${inputs}
    COMMENT "Packing the built-in extensions" VERBATIM)
  add_custom_target(corvane_bundled_extensions DEPENDS ${outputs})
  if(targets)
    list(REMOVE_DUPLICATES targets)
    add_dependencies(corvane_bundled_extensions ${targets})
  endif()
  add_dependencies(corvane_extension_runtime corvane_bundled_extensions)
  set_source_files_properties(${module_dir}/src/registry/bundled_artifacts.cpp
    DIRECTORY ${module_dir} PROPERTIES OBJECT_DEPENDS "${outputs}")
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL corvane_pack_bundled_extensions)
