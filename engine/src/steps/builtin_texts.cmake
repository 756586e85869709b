# Embeds the built-in step and direction texts (the Markdown files under
# builtin/) into the engine: at build time builtin/embed_texts.cmake turns
# them into a generated source of byte arrays, regenerated whenever a text
# changes. Adding or removing a text re-runs the configure step.
file(GLOB QN_BUILTIN_STEP_FILES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/builtin/steps/*.md)
file(GLOB QN_BUILTIN_DIRECTION_FILES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/builtin/directions/*.md)
set(QN_BUILTIN_TEXTS_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/steps/builtin_texts_data.cpp)
add_custom_command(
  OUTPUT ${QN_BUILTIN_TEXTS_SOURCE}
  COMMAND ${CMAKE_COMMAND}
    -DSTEPS_DIR=${CMAKE_CURRENT_LIST_DIR}/builtin/steps
    -DDIRECTIONS_DIR=${CMAKE_CURRENT_LIST_DIR}/builtin/directions
    -DOUT=${QN_BUILTIN_TEXTS_SOURCE}
    -P ${CMAKE_CURRENT_LIST_DIR}/builtin/embed_texts.cmake
  DEPENDS ${QN_BUILTIN_STEP_FILES} ${QN_BUILTIN_DIRECTION_FILES}
    ${CMAKE_CURRENT_LIST_DIR}/builtin/embed_texts.cmake
  COMMENT "Embedding built-in step and direction texts"
  VERBATIM)
target_sources(quarnet_engine PRIVATE ${QN_BUILTIN_TEXTS_SOURCE})
