# Generates the interface text catalogue into qv_launcher_core from the data files
# beside this script, so the texts stay reviewable per language. It is compiled as an
# object library of its own: a generated source waits for every library its target
# links, which held back all of the core's compiling until the last library was built.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(qv_catalogue_cpp ${CMAKE_CURRENT_BINARY_DIR}/i18n_catalogue.cpp)
set(qv_catalogue_dir ${CMAKE_CURRENT_LIST_DIR})
add_custom_command(
  OUTPUT ${qv_catalogue_cpp}
  COMMAND ${Python3_EXECUTABLE} ${qv_catalogue_dir}/gen_catalogue.py ${qv_catalogue_dir} ${qv_catalogue_cpp}
  DEPENDS ${qv_catalogue_dir}/gen_catalogue.py ${qv_catalogue_dir}/source.tsv
          ${qv_catalogue_dir}/ko.tsv ${qv_catalogue_dir}/ja.tsv
  COMMENT "Generating the interface text catalogue"
  VERBATIM)
# The texts beyond ASCII that the sources and the shipped documents write outside the
# catalogue, for the fonts.
set(qv_text_globs)
foreach(dir qv-launcher/src qv-base qv-net qv-signal qv-stream platform)
  list(APPEND qv_text_globs ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.hpp)
endforeach()
list(APPEND qv_text_globs ${PROJECT_SOURCE_DIR}/qv-launcher/documents/*.md)
file(GLOB_RECURSE qv_text_sources CONFIGURE_DEPENDS ${qv_text_globs})
list(FILTER qv_text_sources EXCLUDE REGEX "/tests/")
set(qv_source_texts_cpp ${CMAKE_CURRENT_BINARY_DIR}/source_texts.cpp)
add_custom_command(
  OUTPUT ${qv_source_texts_cpp}
  COMMAND ${Python3_EXECUTABLE} ${qv_catalogue_dir}/gen_source_texts.py ${qv_source_texts_cpp} ${qv_text_sources}
  DEPENDS ${qv_catalogue_dir}/gen_source_texts.py ${qv_text_sources}
  COMMENT "Gathering the texts the sources write outside the catalogue"
  VERBATIM)
add_library(qv_i18n_catalogue OBJECT ${qv_catalogue_cpp} ${qv_source_texts_cpp})
target_include_directories(qv_i18n_catalogue PRIVATE ${PROJECT_SOURCE_DIR}/qv-launcher/src)
set_target_properties(qv_i18n_catalogue PROPERTIES POSITION_INDEPENDENT_CODE ON)
qv_apply_common(qv_i18n_catalogue)
target_sources(qv_launcher_core PRIVATE $<TARGET_OBJECTS:qv_i18n_catalogue>)
