# The token counter's vocabulary, compiled into the engine: a generator turns
# the rank file into hash tables in a C++ source at build time.
set(QUARNET_VOCAB_RANKS ${CMAKE_CURRENT_LIST_DIR}/cl100k_base.tiktoken)
set(QUARNET_VOCAB_GENERATOR ${PROJECT_SOURCE_DIR}/scripts/gen_vocab_table.py)
set(QUARNET_VOCAB_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/cl100k_vocab.cpp)
add_custom_command(
  OUTPUT ${QUARNET_VOCAB_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND ${Python_EXECUTABLE} ${QUARNET_VOCAB_GENERATOR} ${QUARNET_VOCAB_RANKS} ${QUARNET_VOCAB_SOURCE}
  DEPENDS ${QUARNET_VOCAB_RANKS} ${QUARNET_VOCAB_GENERATOR}
  COMMENT "Compiling the cl100k_base vocabulary into a source file"
  VERBATIM)
target_sources(quarnet_engine PRIVATE ${QUARNET_VOCAB_SOURCE})
