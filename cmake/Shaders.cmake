# tarnis_embed_spirv(TARGET [TARGET_ENV env] shader...): compiles each GLSL
# shader with glslc at build time into a C array of SPIR-V words,
# "<file name>.spv.inc" in the target's include path (for example:
# #include "present.frag.spv.inc"). TARGET_ENV passes --target-env (e.g.
# vulkan1.1 for SPIR-V 1.3 modules); without it glslc's default applies.
function(tarnis_embed_spirv target)
  cmake_parse_arguments(S "" "TARGET_ENV" "" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/spirv)
  set(env_flag)
  if(S_TARGET_ENV)
    set(env_flag --target-env=${S_TARGET_ENV})
  endif()
  set(outputs)
  foreach(shader ${S_UNPARSED_ARGUMENTS})
    get_filename_component(abs ${shader} ABSOLUTE)
    get_filename_component(file ${shader} NAME)
    set(out ${out_dir}/${file}.spv.inc)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${GLSLC} ${env_flag} -mfmt=num -O -o ${out} ${abs}
      DEPENDS ${abs}
      COMMENT "SPIR-V ${file}"
      VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  target_sources(${target} PRIVATE ${outputs})
  # A custom command only builds for targets of its own directory: a named
  # step makes the shaders for a target defined elsewhere too.
  string(MAKE_C_IDENTIFIER "${target}_spirv_${CMAKE_CURRENT_SOURCE_DIR}" step)
  string(MD5 step_hash "${step}")
  string(SUBSTRING "${step_hash}" 0 8 step_hash)
  add_custom_target(${target}_spirv_${step_hash} DEPENDS ${outputs})
  add_dependencies(${target} ${target}_spirv_${step_hash})
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
