# `format` rewrites the code folders in the root .clang-format style; `format-check` only
# reports what `format` would change, and fails then (the test command runs it).
find_program(CLANG_FORMAT clang-format)
if(NOT CLANG_FORMAT)
    return()
endif()
set(FORMATTED_FOLDERS app store text applicants query i18n sheets sheetreader intake roster office seed tests fuzz bench)
set(FORMATTED_GLOBS)
foreach(folder IN LISTS FORMATTED_FOLDERS)
    list(APPEND FORMATTED_GLOBS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.h)
endforeach()
file(GLOB_RECURSE FORMATTED_FILES CONFIGURE_DEPENDS ${FORMATTED_GLOBS})
add_custom_target(format COMMAND ${CLANG_FORMAT} -i ${FORMATTED_FILES} COMMENT "clang-format over the code folders"
                  VERBATIM)
add_custom_target(format-check COMMAND ${CLANG_FORMAT} --dry-run --Werror ${FORMATTED_FILES}
                  COMMENT "Checking the code folders' formatting" VERBATIM)
