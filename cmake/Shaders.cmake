# tarnis_embed_spirv(TARGET shader...): compiles each GLSL shader with glslc
# at build time into a C array of SPIR-V words, "<file name>.spv.inc" in the
# target's include path (for example: #include "present.frag.spv.inc").
function(tarnis_embed_spirv target)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/spirv)
  set(outputs)
  foreach(shader ${ARGN})
    get_filename_component(abs ${shader} ABSOLUTE)
    get_filename_component(file ${shader} NAME)
    set(out ${out_dir}/${file}.spv.inc)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${GLSLC} -mfmt=num -O -o ${out} ${abs}
      DEPENDS ${abs}
      COMMENT "SPIR-V ${file}"
      VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  target_sources(${target} PRIVATE ${outputs})
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
