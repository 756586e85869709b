# Embeds the product guide (guide/guide.md) into the engine: at build time
# guide/embed_guide.cmake writes it out as a generated source, regenerated
# whenever the Markdown changes.
set(QN_GUIDE_MARKDOWN ${CMAKE_CURRENT_LIST_DIR}/guide/guide.md)
set(QN_GUIDE_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/prompt/guide_text.cpp)
add_custom_command(
  OUTPUT ${QN_GUIDE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DIN=${QN_GUIDE_MARKDOWN} -DOUT=${QN_GUIDE_SOURCE}
    -P ${CMAKE_CURRENT_LIST_DIR}/guide/embed_guide.cmake
  DEPENDS ${QN_GUIDE_MARKDOWN} ${CMAKE_CURRENT_LIST_DIR}/guide/embed_guide.cmake
  COMMENT "Embedding the product guide"
  VERBATIM)
target_sources(quarnet_engine PRIVATE ${QN_GUIDE_SOURCE})
