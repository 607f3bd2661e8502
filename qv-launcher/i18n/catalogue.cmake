# Generates the interface text catalogue into qv_launcher_core from the data files
# beside this script, so the texts stay reviewable per language.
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
target_sources(qv_launcher_core PRIVATE ${qv_catalogue_cpp})
